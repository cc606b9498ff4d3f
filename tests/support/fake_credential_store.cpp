/*
 * Keeps a token in memory and lets a test make get, unlock or set fail through a hook. Each of the
 * three copies its hook under the mutex, calls it with the mutex released, and locks again for the
 * token, so a hook may block or call the store itself without a deadlock.
 */
#include "tests/support/fake_credential_store.hpp"

namespace lumivexora::test {

FakeCredentialStore::FakeCredentialStore(std::optional<std::string> token)
    : token_(std::move(token)) {}

std::optional<std::string> FakeCredentialStore::get() {
  std::function<void()> failure;
  {
    std::lock_guard lock(mutex_);
    failure = get_failure_;
  }
  if (failure) failure();
  std::lock_guard lock(mutex_);
  return token_;
}

std::optional<std::string> FakeCredentialStore::unlock() {
  std::function<void()> failure;
  {
    std::lock_guard lock(mutex_);
    // Counted before the hook runs, so failed attempts count too.
    ++unlock_calls_;
    failure = unlock_failure_;
  }
  if (failure) failure();
  std::lock_guard lock(mutex_);
  return token_;
}

void FakeCredentialStore::set(const std::string& token) {
  std::function<void()> failure;
  {
    std::lock_guard lock(mutex_);
    failure = set_failure_;
  }
  // A hook that throws leaves the token and the list of stored ones unchanged.
  if (failure) failure();
  std::lock_guard lock(mutex_);
  token_ = token;
  stored_.push_back(token);
}

void FakeCredentialStore::fail_get_with(std::function<void()> failure) {
  std::lock_guard lock(mutex_);
  // The hook stays for later calls until it is replaced; an empty function switches it off.
  get_failure_ = std::move(failure);
}

void FakeCredentialStore::fail_unlock_with(std::function<void()> failure) {
  std::lock_guard lock(mutex_);
  unlock_failure_ = std::move(failure);
}

void FakeCredentialStore::fail_set_with(std::function<void()> failure) {
  std::lock_guard lock(mutex_);
  set_failure_ = std::move(failure);
}

std::optional<std::string> FakeCredentialStore::token() const {
  std::lock_guard lock(mutex_);
  return token_;
}

std::vector<std::string> FakeCredentialStore::stored() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

std::size_t FakeCredentialStore::unlock_calls() const {
  std::lock_guard lock(mutex_);
  return unlock_calls_;
}

}  // namespace lumivexora::test
