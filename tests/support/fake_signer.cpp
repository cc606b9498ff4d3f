/*
 * Plays a signer whose answers depend only on the content, while recording calls and letting a
 * test fail or pause them. One mutex guards the state, and one condition variable serves both
 * directions: sign() announces a recorded call to await_sign_calls(), and release() wakes the held
 * signers. A typical order is hold(), start the work, await_sign_calls(), change something,
 * release().
 */
#include "tests/support/fake_signer.hpp"

#include <chrono>

#include "common/crypto.hpp"

namespace lumivexora::test {

FakeSigner::FakeSigner(std::vector<signing::Certificate> certificates)
    : certificates_(std::move(certificates)) {}

std::vector<signing::Certificate> FakeSigner::certificates() {
  std::function<void()> failure;
  {
    std::lock_guard lock(mutex_);
    ++listing_calls_;
    // Copied under the lock but run after it is dropped, so the callback may call this object's
    // methods without deadlock.
    failure = listing_failure_;
  }
  if (failure) failure();
  std::lock_guard lock(mutex_);
  return certificates_;
}

std::string FakeSigner::sign(std::string_view content, std::string_view thumbprint,
                             signing::Detached detached) {
  std::function<void()> failure;
  {
    std::unique_lock lock(mutex_);
    // Recorded before the wait, so await_sign_calls() can see a call that is still held.
    sign_calls_.push_back({std::string(content), std::string(thumbprint), detached});
    changed_.notify_all();
    // Waiting gives up the mutex, which lets release() and further sign() calls in.
    changed_.wait(lock, [this] { return !held_; });
    // Read after the wait, so a failure set while the call was held applies to that call.
    failure = signing_failure_;
  }
  if (failure) failure();
  return signature_of(content);
}

std::string FakeSigner::signature_of(std::string_view content) {
  return crypto::base64_encode("signature of " + crypto::sha256_hex(content));
}

void FakeSigner::set_certificates(std::vector<signing::Certificate> certificates) {
  std::lock_guard lock(mutex_);
  certificates_ = std::move(certificates);
}

void FakeSigner::fail_signing_with(std::function<void()> failure) {
  std::lock_guard lock(mutex_);
  signing_failure_ = std::move(failure);
}

void FakeSigner::fail_listing_with(std::function<void()> failure) {
  std::lock_guard lock(mutex_);
  listing_failure_ = std::move(failure);
}

void FakeSigner::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeSigner::release() {
  std::lock_guard lock(mutex_);
  held_ = false;
  changed_.notify_all();
}

bool FakeSigner::await_sign_calls(std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10),
                           [&] { return sign_calls_.size() >= count; });
}

std::vector<FakeSigner::SignCall> FakeSigner::sign_calls() const {
  std::lock_guard lock(mutex_);
  return sign_calls_;
}

std::size_t FakeSigner::listing_calls() const {
  std::lock_guard lock(mutex_);
  return listing_calls_;
}

signing::Certificate test_certificate(std::string thumbprint, std::string registration_number) {
  signing::Certificate certificate;
  certificate.thumbprint = std::move(thumbprint);
  // Uses registration_number before it is moved from below; the two steps can't be swapped.
  certificate.subject = "CN=ООО \"Ромашка\", ОГРН=" + registration_number;
  certificate.issuer = "CN=УЦ Пример";
  certificate.validTo = "31/12/2030 23:59:59 UTC";
  certificate.registrationNumber = std::move(registration_number);
  return certificate;
}

}  // namespace lumivexora::test
