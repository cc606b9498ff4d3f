#pragma once

#include <cstddef>
#include <cstdint>

// What one label of an admitted payload prints, as the validator read it: where the raster lies
// in the payload and how the printer turns its bits into dots. The agent never needs this; the
// label preview does, so that each layout is read in one place only.
namespace lumivexora::printing {

// How a raster row is written in the payload.
enum class RasterEncoding {
  bytes,  // one byte per eight dots
  hex,    // two uppercase hexadecimal characters per byte
};

// Which bit value burns a dot. In every layout the most significant bit is the leftmost dot.
enum class DotBit { one, zero };

// Which printed row the payload's first raster row is. DPL builds an image from its first dot
// row at the image's origin upwards, so its first record is the bottom row.
enum class RowOrder { top_down, bottom_up };

struct LabelRaster {
  uint32_t width_dots = 0;  // dots across the label; at most 8 * row_bytes
  uint32_t rows = 0;        // dot rows of the raster
  uint32_t row_bytes = 0;   // decoded bytes of one row
  uint32_t x_dots = 0;      // where the raster's top left dot lands on the label
  uint32_t y_dots = 0;
  size_t first_row = 0;   // offset of the first row's data in the payload
  size_t row_stride = 0;  // payload bytes from the start of one row's data to the next
  RasterEncoding encoding = RasterEncoding::bytes;
  DotBit dot_bit = DotBit::one;
  RowOrder order = RowOrder::top_down;
};

// Receives the raster of each label once the label has been read in full. A payload refused
// later (by a following label or its end) has still handed over the labels before: act on
// them only when the reading returned.
class RasterSink {
 public:
  virtual void label(const LabelRaster& raster) = 0;

 protected:
  ~RasterSink() = default;
};

}  // namespace lumivexora::printing
