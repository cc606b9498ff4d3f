/*
 * Checks a ZPL print job against one fixed label form and hands on its labels as rasters. Each
 * call of read takes one whole label, from ^XA to ^XZ: it parses the header, checks the ranges,
 * compares the declared image sizes with the label's dots, and only then steps over the hex data
 * to the print command. No state passes from label to label, so labels of one job may differ in
 * size.
 */
#include <cstdint>
#include <string_view>

#include "agent/printing/label_loop.hpp"
#include "agent/printing/label_rules.hpp"
#include "agent/printing/payload_cursor.hpp"
#include "agent/printing/payload_validation.hpp"
#include "agent/printing/raster_scan.hpp"

namespace lumivexora::printing {
namespace {

constexpr std::string_view BAD_JOB = "Получено некорректное задание ZPL";
constexpr std::string_view WIDTH_MISMATCH = "Ширина изображения ZPL не соответствует этикетке";
constexpr std::string_view SIZE_MISMATCH = "Размер изображения ZPL не соответствует этикетке";
constexpr std::string_view DAMAGED_IMAGE = "Изображение этикетки ZPL повреждено";
constexpr std::string_view BAD_IMAGE_DATA = "Изображение этикетки ZPL содержит недопустимые данные";
constexpr std::string_view NO_PRINT = "В задании ZPL отсутствует безопасная команда печати";
constexpr std::string_view NO_LABELS = "В задании ZPL нет этикеток";

struct LabelHeader {
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t darkness = 0;
  double speed = 0;
  uint64_t total = 0;
  uint64_t sent = 0;
  uint64_t row_bytes = 0;
};

// Stops at the first mismatch with the fields before it already filled, so the label is usable
// only after true. The cursor then stands on the first image character.
bool read_header(PayloadCursor& cursor, LabelHeader& label) {
  return cursor.literal("^XA\r\n^PW") && cursor.digits(2, 5, label.width) &&
         cursor.literal("\r\n^LL") && cursor.digits(2, 6, label.height) &&
         cursor.literal("\r\n^LH0,0\r\n^LS0\r\n^MNY\r\n^MMT\r\n~SD") &&
         cursor.digits(1, 2, label.darkness) && cursor.literal("\r\n^PR") &&
         cursor.decimal(label.speed) && cursor.literal("\r\n^FO0,0\r\n^GFA,") &&
         cursor.digits(1, 9, label.total) && cursor.literal(",") &&
         cursor.digits(1, 9, label.sent) && cursor.literal(",") &&
         cursor.digits(1, 5, label.row_bytes) && cursor.literal(",");
}

// One label at a time for read_each_label (label_loop.hpp).
struct ZplGrammar {
  static constexpr std::string_view no_labels = NO_LABELS;
  // Reads nothing, because a ZPL job has no header of its own; each label brings its settings
  // along.
  explicit ZplGrammar(PayloadCursor&) {}

  LabelRaster read(PayloadCursor& cursor) const {
    LabelHeader label;
    if (!read_header(cursor, label)) refuse(BAD_JOB);
    if (!label_dots_in_range(label.width, label.height)) refuse(LABEL_SIZE_OUT_OF_RANGE);
    // Darkness was read as up to two digits, so 31 to 99 are turned away here.
    if (label.darkness > 30 || label.speed < 1 || label.speed > 6) {
      refuse(PRINTER_SETTINGS_OUT_OF_RANGE);
    }
    if (label.row_bytes != row_bytes_for(label.width)) refuse(WIDTH_MISMATCH);
    // Width and height are in range here, so the product is small.
    const uint64_t raster_bytes = label.row_bytes * label.height;
    // ^GFA states the byte count twice, and both must equal rows times bytes per row: 40 bytes by
    // 320 rows is 12800.
    if (label.total != raster_bytes || label.sent != raster_bytes) refuse(SIZE_MISMATCH);
    // Each raster byte is written as two hex digits, so 12800 bytes take 25600 characters.
    const uint64_t characters = 2 * raster_bytes;
    // Must come before the hex check, which reads that many characters from the cursor on.
    if (characters > cursor.remaining()) refuse(DAMAGED_IMAGE);
    if (!is_uppercase_hex(cursor.here(), characters)) refuse(BAD_IMAGE_DATA);
    // Taken before the skip, so it marks the first hex digit of the top row.
    const size_t first_row = cursor.offset();
    cursor.skip(characters);
    if (!cursor.literal("\r\n^FS\r\n^PQ1,0,1,N\r\n^XZ\r\n")) refuse(NO_PRINT);
    // ^GFA at ^FO0,0 with the label home at 0,0; a 1 bit is a dot.
    return back_to_back_rows(label.width, label.height, label.row_bytes, first_row,
                             RasterEncoding::hex, DotBit::one);
  }
};

}  // namespace

void validate_zpl_payload(PayloadView payload) {
  validate_labels<ZplGrammar>(payload);
}

void read_zpl_labels(PayloadView payload, RasterSink& sink) {
  read_labels_into<ZplGrammar>(payload, sink);
}

}  // namespace lumivexora::printing
