#include "preview/job_picture.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "agent/errors.hpp"

namespace lumivexora::preview {
namespace {

using printing::DotBit;
using printing::LabelRaster;
using printing::RasterEncoding;

constexpr unsigned char WHITE = 0xFF;

// Keeps the rasters in reading order; they only count once the whole payload was admitted.
class Collector final : public printing::RasterSink {
 public:
  void label(const LabelRaster& raster) override { labels.push_back(raster); }
  std::vector<LabelRaster> labels;
};

uint32_t label_width(const LabelRaster& raster) {
  return raster.x_dots + raster.width_dots;
}

uint32_t label_height(const LabelRaster& raster) {
  return raster.y_dots + raster.rows;
}

// The raster's row as packed picture bytes (1 white), the bits past its width white.
void decode_row(const unsigned char* source, const LabelRaster& raster, unsigned char* out) {
  const size_t used = (size_t{raster.width_dots} + 7) / 8;
  const size_t bytes = std::min<size_t>(used, raster.row_bytes);
  if (raster.encoding == RasterEncoding::hex) {
    // Validated uppercase hexadecimal: "0" to "9" keep their low four bits, "A" to "F" (0x41 to
    // 0x46) add 9. Arithmetic rather than a table, so that the compiler can vectorise the loop.
    const auto nibble = [](unsigned char c) {
      return static_cast<unsigned char>((c & 0x0F) + 9 * (c >> 6));
    };
    for (size_t i = 0; i < bytes; ++i) {
      out[i] = static_cast<unsigned char>(nibble(source[2 * i]) << 4 | nibble(source[2 * i + 1]));
    }
  } else {
    std::memcpy(out, source, bytes);
  }
  // The picture's 0 is black: a layout whose 1 bit is a dot is turned over.
  if (raster.dot_bit == DotBit::one) {
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(~out[i]);
  }
  std::memset(out + bytes, WHITE, used - bytes);
  if (const unsigned tail = raster.width_dots % 8; tail != 0) {
    out[used - 1] |= static_cast<unsigned char>(WHITE >> tail);
  }
}

// Copies `dots` dots from the start of `from` to dot `at` of `out`, which is white there.
void place_dots(const unsigned char* from, uint32_t dots, uint32_t at, unsigned char* out) {
  for (uint32_t i = 0; i < dots; ++i) {
    const bool black = (from[i / 8] & (0x80 >> (i % 8))) == 0;
    if (black) out[(at + i) / 8] &= static_cast<unsigned char>(~(0x80 >> ((at + i) % 8)));
  }
}

}  // namespace

JobPicture::JobPicture(printing::PayloadView payload, std::string_view media_type)
    : payload_(reinterpret_cast<const unsigned char*>(payload.data())) {
  if (media_type.empty()) {
    const printing::PrintFormat* found = printing::format_of_payload(payload);
    if (found == nullptr) throw agent::InvalidInput("Формат цифрового задания не поддерживается");
    media_type = found->media_type;
  }
  Collector collector;
  format_ = &printing::read_print_labels(payload, media_type, collector);
  labels_ = std::move(collector.labels);
  for (const LabelRaster& raster : labels_) {
    width_ = std::max(width_, label_width(raster));
    height_ += label_height(raster);
  }
}

void JobPicture::RowCursor::next(unsigned char* out) {
  const LabelRaster* raster = &picture_.labels_[label_];
  if (row_ == label_height(*raster)) {
    raster = &picture_.labels_[++label_];
    row_ = 0;
  }
  render_label_row(picture_.payload_, *raster, row_++, picture_.row_bytes(), out);
}

void render_label_row(const unsigned char* payload, const LabelRaster& raster, uint32_t row,
                      size_t out_bytes, unsigned char* out) {
  if (row < raster.y_dots) {
    std::memset(out, WHITE, out_bytes);
    return;
  }
  const uint32_t from_top = row - raster.y_dots;
  const uint32_t record =
      raster.order == printing::RowOrder::bottom_up ? raster.rows - 1 - from_top : from_top;
  const unsigned char* source = payload + raster.first_row + size_t{record} * raster.row_stride;
  const size_t used = (size_t{raster.width_dots} + 7) / 8;
  if (raster.x_dots == 0) {
    decode_row(source, raster, out);
    std::memset(out + used, WHITE, out_bytes - used);
    return;
  }
  // No admitted layout moves its raster off 0,0: decode aside, then place the dots bit by bit.
  std::string decoded(used, '\0');
  auto* dots = reinterpret_cast<unsigned char*>(decoded.data());
  decode_row(source, raster, dots);
  std::memset(out, WHITE, out_bytes);
  place_dots(dots, raster.width_dots, raster.x_dots, out);
}

}  // namespace lumivexora::preview
