#include <cstdint>
#include <string_view>

#include "agent/printing/label_loop.hpp"
#include "agent/printing/label_rules.hpp"
#include "agent/printing/payload_cursor.hpp"
#include "agent/printing/payload_validation.hpp"
#include "agent/printing/raster_scan.hpp"

namespace lumivexora::printing {
namespace {

constexpr std::string_view BAD_JOB = "Получено некорректное задание CPCL";
constexpr std::string_view SIZE_MISMATCH = "Размер изображения CPCL не соответствует этикетке";
constexpr std::string_view DAMAGED_IMAGE = "Изображение этикетки CPCL повреждено";
constexpr std::string_view BAD_IMAGE_DATA =
    "Изображение этикетки CPCL содержит недопустимые данные";
constexpr std::string_view NO_PRINT = "В задании CPCL отсутствует безопасная команда печати";
constexpr std::string_view NO_LABELS = "В задании CPCL нет этикеток";

struct LabelHeader {
  uint64_t height = 0;
  uint64_t width = 0;
  uint64_t row_bytes = 0;
  uint64_t rows = 0;
};

// "! 0 200 200 600 1", "PAGE-WIDTH 400" and "EG 50 600 0 0 " give height 600, width 400, row_bytes
// 50 and rows 600. The chain stops at the first mismatch.
bool read_header(PayloadCursor& cursor, LabelHeader& label) {
  return cursor.literal("! 0 200 200 ") && cursor.digits(2, 6, label.height) &&
         cursor.literal(" 1\r\nPAGE-WIDTH ") && cursor.digits(2, 5, label.width) &&
         cursor.literal("\r\nEG ") && cursor.digits(1, 4, label.row_bytes) && cursor.literal(" ") &&
         cursor.digits(2, 6, label.rows) && cursor.literal(" 0 0 ");
}

// One label at a time for read_each_label (label_loop.hpp).
struct CpclGrammar {
  static constexpr std::string_view no_labels = NO_LABELS;
  explicit CpclGrammar(PayloadCursor&) {}

  LabelRaster read(PayloadCursor& cursor) const {
    LabelHeader label;
    if (!read_header(cursor, label)) refuse(BAD_JOB);
    if (!label_dots_in_range(label.width, label.height)) refuse(LABEL_SIZE_OUT_OF_RANGE);
    if (label.rows != label.height || label.row_bytes != row_bytes_for(label.width)) {
      refuse(SIZE_MISMATCH);
    }
    // Both factors are in range here, so the product is small.
    const uint64_t characters = 2 * label.row_bytes * label.height;
    if (characters > cursor.remaining()) refuse(DAMAGED_IMAGE);
    if (!is_uppercase_hex(cursor.here(), characters)) refuse(BAD_IMAGE_DATA);
    const size_t first_row = cursor.offset();
    cursor.skip(characters);
    if (!cursor.literal("\r\nFORM\r\nPRINT\r\n")) refuse(NO_PRINT);
    // EG at 0,0; a 1 bit is a dot.
    return back_to_back_rows(label.width, label.height, label.row_bytes, first_row,
                             RasterEncoding::hex, DotBit::one);
  }
};

}  // namespace

void validate_cpcl_payload(PayloadView payload) {
  validate_labels<CpclGrammar>(payload);
}

void read_cpcl_labels(PayloadView payload, RasterSink& sink) {
  read_labels_into<CpclGrammar>(payload, sink);
}

}  // namespace lumivexora::printing
