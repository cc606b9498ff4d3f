/*
 * Accepts an EPL label only when its bytes follow one fixed command layout, and describes where
 * its raster lies. EplGrammar::read takes the commands up to the raster through read_header,
 * checks the values they carry, steps over the raster and then requires the print command.
 * Validation and reading use the same grammar, so both apply the same checks to a label.
 */
#include <cstdint>
#include <string_view>

#include "agent/printing/label_loop.hpp"
#include "agent/printing/label_rules.hpp"
#include "agent/printing/payload_cursor.hpp"
#include "agent/printing/payload_validation.hpp"

namespace lumivexora::printing {
namespace {

constexpr std::string_view BAD_JOB = "Получено некорректное задание EPL";
constexpr std::string_view WIDTH_MISMATCH = "Ширина изображения EPL не соответствует этикетке";
constexpr std::string_view DAMAGED_IMAGE = "Изображение этикетки EPL повреждено";
constexpr std::string_view NO_PRINT = "В задании EPL отсутствует безопасная команда печати";
constexpr std::string_view NO_LABELS = "В задании EPL нет этикеток";

struct LabelHeader {
  uint64_t width = 0;
  unsigned char speed = 0;
  uint64_t density = 0;
  uint64_t row_bytes = 0;
  uint64_t height = 0;
};

// The && chain stops at the first part that does not match, so after false the label may be only
// partly filled and must not be used.
bool read_header(PayloadCursor& cursor, LabelHeader& label) {
  return cursor.literal("N\r\nq") && cursor.digits(2, 5, label.width) && cursor.literal("\r\nS") &&
         cursor.byte_in('1', '6', label.speed) && cursor.literal("\r\nD") &&
         cursor.digits(1, 2, label.density) && cursor.literal("\r\nGW0,0,") &&
         cursor.digits(1, 4, label.row_bytes) && cursor.literal(",") &&
         cursor.digits(2, 6, label.height) && cursor.literal(",");
}

// One label at a time for read_each_label (label_loop.hpp).
struct EplGrammar {
  static constexpr std::string_view no_labels = NO_LABELS;
  explicit EplGrammar(PayloadCursor&) {}

  LabelRaster read(PayloadCursor& cursor) const {
    LabelHeader label;
    if (!read_header(cursor, label)) refuse(BAD_JOB);
    if (!label_dots_in_range(label.width, label.height)) refuse(LABEL_SIZE_OUT_OF_RANGE);
    // The layout already limits the speed digit to 1..6.
    if (label.density > 15) refuse(PRINTER_SETTINGS_OUT_OF_RANGE);
    if (label.row_bytes != row_bytes_for(label.width)) refuse(WIDTH_MISMATCH);
    // The header allows at most four digits for one factor and six for the other, so the product
    // stays below 10^10 and cannot overflow 64 bits.
    const uint64_t raster = label.row_bytes * label.height;
    // Must come before the skip, which relies on the raster lying inside the payload. A raster
    // that ends exactly at the payload's end passes here and is refused below for its missing
    // print command.
    if (raster > cursor.remaining()) refuse(DAMAGED_IMAGE);
    const size_t first_row = cursor.offset();
    cursor.skip(raster);
    if (!cursor.literal("\r\nP1\r\n")) refuse(NO_PRINT);
    // GW at 0,0 into the cleared image buffer; a 0 bit is a dot.
    return back_to_back_rows(label.width, label.height, label.row_bytes, first_row,
                             RasterEncoding::bytes, DotBit::zero);
  }
};

}  // namespace

void validate_epl_payload(PayloadView payload) {
  validate_labels<EplGrammar>(payload);
}

void read_epl_labels(PayloadView payload, RasterSink& sink) {
  read_labels_into<EplGrammar>(payload, sink);
}

}  // namespace lumivexora::printing
