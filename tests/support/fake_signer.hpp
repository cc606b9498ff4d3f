#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/signing/signer.hpp"

namespace lumivexora::test {

// A signer with a fixed certificate list that "signs" by Base64-encoding a recognisable text.
// Calls are recorded; a test may make the next calls fail or hold them until released.
class FakeSigner final : public signing::Signer {
 public:
  struct SignCall {
    std::string content;
    std::string thumbprint;
    signing::Detached detached;
  };

  explicit FakeSigner(std::vector<signing::Certificate> certificates = {});

  std::vector<signing::Certificate> certificates() override;
  std::string sign(std::string_view content, std::string_view thumbprint,
                   signing::Detached detached) override;

  // The signature sign() returns for `content` (the same content always gives the same text).
  static std::string signature_of(std::string_view content);

  void set_certificates(std::vector<signing::Certificate> certificates);
  // Every later sign() (or certificates()) throws what `failure` throws; empty = succeed again.
  void fail_signing_with(std::function<void()> failure);
  void fail_listing_with(std::function<void()> failure);
  // While held, sign() blocks (after recording its call) until release().
  void hold();
  void release();
  // Waits until `count` sign() calls have been recorded; false after 10 seconds.
  bool await_sign_calls(std::size_t count);

  std::vector<SignCall> sign_calls() const;
  std::size_t listing_calls() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<signing::Certificate> certificates_;
  std::function<void()> signing_failure_;
  std::function<void()> listing_failure_;
  bool held_ = false;
  std::vector<SignCall> sign_calls_;
  std::size_t listing_calls_ = 0;
};

// A certificate with a private key, valid until the end of 2030.
signing::Certificate test_certificate(std::string thumbprint,
                                      std::string registration_number = "1027700132195");

}  // namespace lumivexora::test
