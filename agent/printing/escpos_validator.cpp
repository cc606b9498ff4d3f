#include <cstdint>
#include <string_view>

#include "agent/printing/label_loop.hpp"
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

// One label at a time for read_each_label (label_loop.hpp).
struct EscPosGrammar {
  static constexpr std::string_view no_labels = NO_LABELS;
  explicit EscPosGrammar(PayloadCursor&) {}

  LabelRaster read(PayloadCursor& cursor) const {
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
    // GS v 0 prints the whole raster from the left edge; a 1 bit is a dot.
    return back_to_back_rows(8 * row_bytes, rows, row_bytes, first_row, RasterEncoding::bytes,
                             DotBit::one);
  }
};

}  // namespace

void validate_escpos_payload(PayloadView payload) {
  validate_labels<EscPosGrammar>(payload);
}

void read_escpos_labels(PayloadView payload, RasterSink& sink) {
  read_labels_into<EscPosGrammar>(payload, sink);
}

}  // namespace lumivexora::printing
