#pragma once

#include <memory>
#include <optional>
#include <string>

namespace lumivexora::signing {

// The service name under which the device token is kept; the account is the device id.
inline constexpr char CREDENTIAL_SERVICE[] = "ru.lumivexora.ostrivel-agent";

// Where the agent keeps its portal token: the desktop's own secret store, never a file of ours.
// A store caches the token in memory once read or written, for the life of the agent.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The token, or nullopt when none is stored. Never asks the user. Throws SigningError
  // "keychain_locked" when the store refuses or needs the user's permission.
  virtual std::optional<std::string> get() = 0;
  // Like get(), but the system may ask the user for permission; for the user's own
  // "Разрешить доступ". Stores that never ask behave like get().
  virtual std::optional<std::string> unlock() { return get(); }
  // Stores the token (the system may ask the user). Throws SigningError "keychain_locked".
  virtual void set(const std::string& token) = 0;
};

// The store of this platform for the device `device_id`: the Secret Service on Linux, the
// keychain on macOS. Throws SigningError "unsupported_platform" elsewhere.
std::unique_ptr<CredentialStore> make_credential_store(const std::string& device_id);

}  // namespace lumivexora::signing
