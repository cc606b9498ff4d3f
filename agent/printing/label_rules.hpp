#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/printing/label_raster.hpp"

// Internal to the validators: ranges and messages shared by several label layouts.
namespace lumivexora::printing {

inline constexpr std::string_view LABEL_SIZE_OUT_OF_RANGE =
    "Размер этикетки выходит за допустимые пределы";
inline constexpr std::string_view PRINTER_SETTINGS_OUT_OF_RANGE =
    "Настройки принтера выходят за допустимые пределы";
inline constexpr std::string_view TOO_MANY_LABELS = "В одном задании слишком много этикеток";

// 80 dots are 10 mm at 203 dpi; 1276 and 3544 dots are 108 mm and 300 mm at 300 dpi.
inline constexpr uint64_t MIN_LABEL_DOTS = 80;
inline constexpr uint64_t MAX_LABEL_WIDTH_DOTS = 1276;
inline constexpr uint64_t MAX_LABEL_HEIGHT_DOTS = 3544;
inline constexpr uint64_t MAX_LABELS_PER_JOB = 10000;

// Throws agent::InvalidInput carrying the message.
[[noreturn]] void refuse(std::string_view message);

inline bool label_dots_in_range(uint64_t width, uint64_t height) {
  return width >= MIN_LABEL_DOTS && width <= MAX_LABEL_WIDTH_DOTS && height >= MIN_LABEL_DOTS &&
         height <= MAX_LABEL_HEIGHT_DOTS;
}

// Bytes of one raster row: the width in dots rounded up to whole bytes.
inline uint64_t row_bytes_for(uint64_t width_dots) {
  return (width_dots + 7) / 8;
}

// A raster at the label's corner whose rows lie back to back in the payload (every layout but
// DPL's). The sizes were range-checked by the caller.
inline LabelRaster back_to_back_rows(uint64_t width_dots, uint64_t rows, uint64_t row_bytes,
                                     size_t first_row, RasterEncoding encoding, DotBit dot_bit) {
  const size_t bytes_per_row = encoding == RasterEncoding::hex ? 2 * row_bytes : row_bytes;
  return LabelRaster{.width_dots = static_cast<uint32_t>(width_dots),
                     .rows = static_cast<uint32_t>(rows),
                     .row_bytes = static_cast<uint32_t>(row_bytes),
                     .first_row = first_row,
                     .row_stride = bytes_per_row,
                     .encoding = encoding,
                     .dot_bit = dot_bit};
}

// Counts complete labels; the one past the limit is refused once it has been read.
class LabelCounter {
 public:
  void count() {
    if (++labels_ > MAX_LABELS_PER_JOB) refuse(TOO_MANY_LABELS);
  }
  bool none() const { return labels_ == 0; }

 private:
  uint64_t labels_ = 0;
};

}  // namespace lumivexora::printing
