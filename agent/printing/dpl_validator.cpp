#include <cstdint>
#include <string_view>

#include "agent/printing/label_rules.hpp"
#include "agent/printing/payload_cursor.hpp"
#include "agent/printing/payload_validation.hpp"
#include "agent/printing/raster_scan.hpp"

namespace lumivexora::printing {
namespace {

constexpr std::string_view BAD_JOB = "Получено некорректное задание DPL";
constexpr std::string_view DAMAGED_IMAGE = "Изображение этикетки DPL повреждено";
constexpr std::string_view BAD_ROW_SIZE = "Ширина изображения DPL задана некорректно";
constexpr std::string_view ROW_SIZE_OUT_OF_RANGE =
    "Ширина изображения DPL выходит за допустимые пределы";
constexpr std::string_view UNEVEN_ROWS = "Строки изображения DPL имеют разную ширину";
constexpr std::string_view DAMAGED_ROW = "Строка изображения DPL повреждена";
constexpr std::string_view BAD_IMAGE_DATA = "Изображение этикетки DPL содержит недопустимые данные";
constexpr std::string_view TOO_MANY_ROWS = "Высота изображения DPL выходит за допустимые пределы";
constexpr std::string_view IMAGE_SIZE_OUT_OF_RANGE =
    "Размер изображения DPL выходит за допустимые пределы";
constexpr std::string_view NO_PRINT = "В задании DPL отсутствует безопасная команда печати";
constexpr std::string_view NO_LABELS = "В задании DPL нет этикеток";

// Load the image "LUMIVEXORA" into module A in 7-bit hexadecimal form (after deleting any
// leftover copy); the trailer prints it once and deletes it again.
constexpr std::string_view DPL_PREFIX = "\x02xAGLUMIVEXORA\r\x02IAAFLUMIVEXORA\r";
constexpr std::string_view IMAGE_END = "FFFF\r";
constexpr std::string_view ROW_START = "80";
constexpr std::string_view TRAILER_START = "\x02L\rH";
constexpr std::string_view TRAILER_END =
    "\r1Y1100000000000LUMIVEXORA\rQ0001\rE\r\x02xAGLUMIVEXORA\r\x02zA";

// Both ends are inclusive. A row's two hex digits can express 0 to 255 bytes, so the layout alone
// does not keep a row within this range.
constexpr uint64_t MIN_ROW_BYTES = 10;
constexpr uint64_t MAX_ROW_BYTES = 160;
constexpr uint64_t MIN_ROWS = 80;
constexpr uint64_t MAX_ROWS = 3544;

// Correct only for 0-9 and A-F, which the caller checks first; 'B' gives 66 - 65 + 10 = 11.
unsigned hex_value(unsigned char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

struct ImageRows {
  uint64_t count = 0;
  uint64_t row_bytes = 0;  // of every row, as the first row gives it
  size_t first_row = 0;    // offset of the first row's data, after "80" and its size
};

// Walks the image rows up to and including "FFFF" CR.
ImageRows read_image_rows(PayloadCursor& cursor) {
  ImageRows image;
  while (!cursor.literal(IMAGE_END)) {
    if (cursor.remaining() < 5 || !cursor.starts_with(ROW_START)) refuse(DAMAGED_IMAGE);
    const unsigned char* row = cursor.here();
    if (!is_uppercase_hex_digit(row[2]) || !is_uppercase_hex_digit(row[3])) refuse(BAD_ROW_SIZE);
    const uint64_t row_bytes = hex_value(row[2]) * 16 + hex_value(row[3]);
    if (row_bytes < MIN_ROW_BYTES || row_bytes > MAX_ROW_BYTES) refuse(ROW_SIZE_OUT_OF_RANGE);
    if (image.count == 0) {
      image.row_bytes = row_bytes;
      image.first_row = cursor.offset() + 4;
    }
    if (row_bytes != image.row_bytes) refuse(UNEVEN_ROWS);
    const uint64_t characters = 2 * row_bytes;
    const uint64_t line_end = 4 + characters;
    if (line_end >= cursor.remaining() || row[line_end] != '\r') refuse(DAMAGED_ROW);
    if (!is_uppercase_hex(row + 4, characters)) refuse(BAD_IMAGE_DATA);
    cursor.skip(line_end + 1);
    if (++image.count > MAX_ROWS) refuse(TOO_MANY_ROWS);
  }
  return image;
}

// Hands each label's raster to `on_label`; a no-op callback leaves plain validation.
template <class OnLabel>
void read_dpl(PayloadView payload, OnLabel&& on_label) {
  PayloadCursor cursor(payload);
  LabelCounter labels;
  while (!cursor.at_end()) {
    if (!cursor.literal(DPL_PREFIX)) refuse(BAD_JOB);
    const ImageRows image = read_image_rows(cursor);
    if (image.count < MIN_ROWS) refuse(IMAGE_SIZE_OUT_OF_RANGE);
    uint64_t heat = 0;
    unsigned char speed = 0;
    if (!(cursor.literal(TRAILER_START) && cursor.digits(2, 2, heat) && cursor.literal("\rP") &&
          cursor.byte_in('A', 'K', speed) && cursor.literal(TRAILER_END))) {
      refuse(NO_PRINT);
    }
    if (heat > 30) refuse(PRINTER_SETTINGS_OUT_OF_RANGE);
    labels.count();
    // The image at row 0, column 0; a 1 bit is a dot. The printer stacks the records upwards
    // from that corner, the first record being the image's bottom row. Every record has the same
    // width, so the rows lie at a fixed stride: "80", the size, the data and CR.
    on_label(LabelRaster{
        .width_dots = static_cast<uint32_t>(8 * image.row_bytes),
        .rows = static_cast<uint32_t>(image.count),
        .row_bytes = static_cast<uint32_t>(image.row_bytes),
        .first_row = image.first_row,
        .row_stride = static_cast<size_t>(4 + 2 * image.row_bytes + 1),
        .encoding = RasterEncoding::hex,
        .dot_bit = DotBit::one,
        .order = RowOrder::bottom_up,
    });
  }
  if (labels.none()) refuse(NO_LABELS);
}

}  // namespace

void validate_dpl_payload(PayloadView payload) {
  read_dpl(payload, [](const LabelRaster&) {});
}

void read_dpl_labels(PayloadView payload, RasterSink& sink) {
  read_dpl(payload, [&sink](const LabelRaster& raster) { sink.label(raster); });
}

}  // namespace lumivexora::printing
