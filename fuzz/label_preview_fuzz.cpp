// The label preview on any input: a payload is refused with InvalidInput or becomes a picture
// whose every row renders (and encodes) inside its bounds; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "agent/errors.hpp"
#include "agent/printing/payload_validation.hpp"
#include "preview/bilevel_png.hpp"
#include "preview/job_picture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumivexora;
  const printing::PayloadView payload(reinterpret_cast<const std::byte*>(data), size);
  std::optional<preview::JobPicture> picture;
  try {
    picture.emplace(payload, "");
  } catch (const agent::InvalidInput&) {
    return 0;
  }
  // The format found from the leading bytes admits the payload on the agent's own path too.
  try {
    picture->format().validate(payload);
  } catch (const agent::InvalidInput&) {
    std::abort();
  }
  if (picture->labels().empty() || picture->width() == 0 || picture->height() == 0) std::abort();
  std::vector<unsigned char> row(picture->row_bytes());
  preview::JobPicture::RowCursor rows(*picture);
  if (picture->height() * row.size() > (1u << 20)) {
    for (uint64_t y = 0; y < picture->height(); ++y) rows.next(row.data());
    return 0;
  }
  size_t encoded = 0;
  preview::encode_bilevel_png(
      picture->width(), picture->height(), [&rows](unsigned char* out) { rows.next(out); },
      [&encoded](const unsigned char*, size_t n) { encoded += n; });
  if (encoded == 0) std::abort();
  return 0;
}
