#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "agent/printing/label_raster.hpp"
#include "agent/printing/payload_validation.hpp"

// The picture of an admitted label job, dot for dot: its labels one below the other in the
// order the printer feeds them, each from the left edge. Packed rows as PNG takes them for grey
// at one bit: the most significant bit leftmost, 0 black (a dot) and 1 white.
namespace lumivexora::preview {

class JobPicture {
 public:
  // Reads `payload` with the agent's own validator for `media_type`, or, when it is empty, for
  // the format whose leading bytes begin the payload. Throws agent::InvalidInput with the
  // validator's message, or "Формат цифрового задания не поддерживается". The picture points
  // into `payload`, which must outlive it.
  JobPicture(printing::PayloadView payload, std::string_view media_type);

  const printing::PrintFormat& format() const { return *format_; }
  const std::vector<printing::LabelRaster>& labels() const { return labels_; }
  // Dots across: the widest label, its offset included.
  uint32_t width() const { return width_; }
  // Dot rows of all labels.
  uint64_t height() const { return height_; }
  size_t row_bytes() const { return (size_t{width_} + 7) / 8; }

  // Writes the picture's rows from the top down, row_bytes() bytes each.
  class RowCursor {
   public:
    explicit RowCursor(const JobPicture& picture) : picture_(picture) {}
    // Precondition: fewer than height() rows were taken.
    void next(unsigned char* out);

   private:
    const JobPicture& picture_;
    size_t label_ = 0;
    uint32_t row_ = 0;  // within the label, its top offset included
  };

 private:
  const unsigned char* payload_;
  const printing::PrintFormat* format_ = nullptr;
  std::vector<printing::LabelRaster> labels_;
  uint32_t width_ = 0;
  uint64_t height_ = 0;
};

// Row `row` (counted from the top of the label, its offset included) of one label, as `out_bytes`
// packed bytes: the raster's dots at the label's offsets, white elsewhere. `payload` is the
// payload the raster was read from; `out_bytes` holds at least x_dots + width_dots dots.
void render_label_row(const unsigned char* payload, const printing::LabelRaster& raster,
                      uint32_t row, size_t out_bytes, unsigned char* out);

}  // namespace lumivexora::preview
