#pragma once

#include <string>

#include "agent/errors.hpp"
#include "agent/signing/signing_codes.hpp"

namespace lumivexora::signing {

// The signing subsystem's one error: a Russian message shown unchanged and its code, which the
// HTTP answer carries (agent/routes/answers.cpp).
class SigningError : public agent::RequestError {
 public:
  explicit SigningError(const std::string& message, SigningCode code = SigningCode::signing_failed)
      : agent::RequestError(message), code_(code) {}
  SigningCode code() const noexcept { return code_; }

 private:
  SigningCode code_;
};

}  // namespace lumivexora::signing
