#include <cstdint>
#include <string_view>

#include "agent/printing/label_rules.hpp"
#include "agent/printing/payload_cursor.hpp"
#include "agent/printing/payload_validation.hpp"

namespace lumivexora::printing {
namespace {

constexpr std::string_view BAD_JOB = "Получено некорректное задание ESC/POS";
constexpr std::string_view SIZE_OUT_OF_RANGE =
    "Размер изображения ESC/POS выходит за допустимые пределы";
constexpr std::string_view DAMAGED_IMAGE = "Изображение этикетки ESC/POS повреждено";
constexpr std::string_view NO_FEED = "В задании ESC/POS отсутствует безопасная подача этикетки";
constexpr std::string_view NO_LABELS = "В задании ESC/POS нет этикеток";

// ESC "@" (initialise), GS "v0" with mode 0 (raster bit image, normal size).
constexpr std::string_view PREFIX{"\x1B@\x1Dv0\x00", 6};
constexpr unsigned char FORM_FEED = 0x0C;

// Hands each label's raster to `on_label`; a no-op callback leaves plain validation.
template <class OnLabel>
void read_escpos(PayloadView payload, OnLabel&& on_label) {
  PayloadCursor cursor(payload);
  LabelCounter labels;
  while (!cursor.at_end()) {
    if (!cursor.literal(PREFIX) || cursor.remaining() < 4) refuse(BAD_JOB);
    const uint64_t row_bytes = cursor.le16();
    const uint64_t rows = cursor.le16();
    if (row_bytes < 10 || row_bytes > 160 || rows < 80 || rows > 3544) refuse(SIZE_OUT_OF_RANGE);
    const uint64_t raster = row_bytes * rows;
    // The feed byte must follow the raster inside the payload.
    if (raster >= cursor.remaining()) refuse(DAMAGED_IMAGE);
    const size_t first_row = cursor.offset();
    cursor.skip(raster);
    if (*cursor.here() != FORM_FEED) refuse(NO_FEED);
    cursor.skip(1);
    labels.count();
    // GS v 0 prints the whole raster from the left edge; a 1 bit is a dot.
    on_label(back_to_back_rows(8 * row_bytes, rows, row_bytes, first_row, RasterEncoding::bytes,
                               DotBit::one));
  }
  if (labels.none()) refuse(NO_LABELS);
}

}  // namespace

void validate_escpos_payload(PayloadView payload) {
  read_escpos(payload, [](const LabelRaster&) {});
}

void read_escpos_labels(PayloadView payload, RasterSink& sink) {
  read_escpos(payload, [&sink](const LabelRaster& raster) { sink.label(raster); });
}

}  // namespace lumivexora::printing
