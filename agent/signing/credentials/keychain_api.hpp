#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace lumivexora::signing {

// An OSStatus of the Security framework.
using KeychainStatus = std::int32_t;
inline constexpr KeychainStatus KEYCHAIN_SUCCESS = 0;
inline constexpr KeychainStatus KEYCHAIN_ITEM_NOT_FOUND = -25300;  // errSecItemNotFound
inline constexpr KeychainStatus KEYCHAIN_DUPLICATE_ITEM = -25299;  // errSecDuplicateItem

// A generic-password item, named by its service and account attributes only.
struct GenericPassword {
  std::string_view service;
  std::string_view account;
};

// The few keychain calls the agent makes, in its own terms. On macOS they are the Security
// framework's (keychain_api_mac.cpp); tests drive the logic with a fake.
class KeychainApi {
 public:
  virtual ~KeychainApi() = default;

  // SecKeychainGetUserInteractionAllowed: the process-wide user-interaction flag.
  virtual KeychainStatus get_user_interaction_allowed(bool& allowed) = 0;
  // SecKeychainSetUserInteractionAllowed.
  virtual KeychainStatus set_user_interaction_allowed(bool allowed) = 0;
  // SecItemCopyMatching for one item's data (kSecReturnData, kSecMatchLimitOne).
  virtual KeychainStatus copy_password(const GenericPassword& item, std::string& data) = 0;
  // SecItemAdd of the item with kSecValueData.
  virtual KeychainStatus add_password(const GenericPassword& item, std::string_view data) = 0;
  // SecItemUpdate of the item's kSecValueData.
  virtual KeychainStatus update_password(const GenericPassword& item, std::string_view data) = 0;

  // Held across every whole store operation (flag change, call, flag restore): the interaction
  // flag belongs to the process, so two operations must never interleave their changes of it.
  std::recursive_mutex& operation_lock() { return operation_lock_; }

 private:
  std::recursive_mutex operation_lock_;
};

#if defined(__APPLE__)
// The Security framework of this process; one object shared by every store.
std::shared_ptr<KeychainApi> system_keychain_api();
#endif

}  // namespace lumivexora::signing
