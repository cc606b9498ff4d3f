#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/signing/credentials/credential_store.hpp"

namespace lumivexora::test {

// An in-memory credential store. get() and unlock() are counted apart; either can be made to
// fail, and unlock() can find a token that get() may not read (a store waiting for the user).
class FakeCredentialStore final : public signing::CredentialStore {
 public:
  explicit FakeCredentialStore(std::optional<std::string> token = std::nullopt);

  std::optional<std::string> get() override;
  std::optional<std::string> unlock() override;
  void set(const std::string& token) override;

  // get() throws what `failure` throws; empty = answer again.
  void fail_get_with(std::function<void()> failure);
  void fail_unlock_with(std::function<void()> failure);
  void fail_set_with(std::function<void()> failure);

  std::optional<std::string> token() const;
  std::vector<std::string> stored() const;  // every set() value, in order
  std::size_t unlock_calls() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> token_;
  std::function<void()> get_failure_;
  std::function<void()> unlock_failure_;
  std::function<void()> set_failure_;
  std::vector<std::string> stored_;
  std::size_t unlock_calls_ = 0;
};

}  // namespace lumivexora::test
