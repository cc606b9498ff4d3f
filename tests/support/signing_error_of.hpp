#pragma once

#include <optional>

#include "agent/signing/signing_error.hpp"

namespace lumivexora::test {

// The SigningError `f` throws, or nullopt when it returns; other exceptions pass through.
template <typename F>
std::optional<signing::SigningError> signing_error_of(F&& f) {
  try {
    f();
  } catch (const signing::SigningError& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace lumivexora::test
