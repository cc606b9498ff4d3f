#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "agent/errors.hpp"
#include "agent/printing/payload_validation.hpp"

// Shared body of the validator fuzz targets: any input is either refused with InvalidInput or
// accepted; anything else (another exception, a crash, a sanitizer report) is a finding.
namespace lumivexora::fuzz {

struct AcceptedShape {
  std::string_view media_type;
  std::string_view first_bytes;  // every accepted payload starts with these
  std::string_view last_bytes;   // and ends with these
};

inline bool has_shape(std::string_view payload, const AcceptedShape& shape) {
  return payload.size() >= shape.first_bytes.size() + shape.last_bytes.size() &&
         payload.substr(0, shape.first_bytes.size()) == shape.first_bytes &&
         payload.substr(payload.size() - shape.last_bytes.size()) == shape.last_bytes;
}

inline int run_validator(const uint8_t* data, size_t size, void (*validate)(printing::PayloadView),
                         const AcceptedShape& shape) {
  const printing::PayloadView payload(reinterpret_cast<const std::byte*>(data), size);
  try {
    validate(payload);
  } catch (const agent::InvalidInput&) {
    return 0;
  }
  // Cheap invariants of an accepted payload; the dispatcher must agree with the validator.
  if (!has_shape({reinterpret_cast<const char*>(data), size}, shape)) std::abort();
  if (printing::validate_print_payload(payload, shape.media_type).validate != validate) {
    std::abort();
  }
  return 0;
}

}  // namespace lumivexora::fuzz
