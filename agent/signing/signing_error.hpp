#pragma once

#include <stdexcept>
#include <string>

namespace lumivexora::signing {

// The signing subsystem's one error: a Russian message shown unchanged and a snake_case code.
// HTTP answers it with 409 and the code.
class SigningError : public std::runtime_error {
 public:
  explicit SigningError(const std::string& message, std::string code = "signing_failed")
      : std::runtime_error(message), code_(std::move(code)) {}
  const std::string& code() const noexcept { return code_; }

 private:
  std::string code_;
};

}  // namespace lumivexora::signing
