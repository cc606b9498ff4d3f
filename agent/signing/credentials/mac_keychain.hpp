#pragma once

#include <memory>
#include <optional>
#include <string>

#include "agent/signing/credentials/credential_store.hpp"
#include "agent/signing/credentials/keychain_api.hpp"

namespace lumivexora::signing {

// The device token in one generic-password item of the user's keychain (service
// CREDENTIAL_SERVICE, account = device id). Background reads run with keychain user interaction
// switched off, so they never show a dialog; unlock() and set() let macOS ask. Every operation
// holds the API's operation lock and restores the process-wide interaction flag afterwards.
class MacKeychain final : public CredentialStore {
 public:
  MacKeychain(std::string account, std::shared_ptr<KeychainApi> api);

  // Throws SigningError "keychain_locked": "Не удалось проверить доступ к Связке ключей" (flag
  // not read or set), "Нужен доступ к Связке ключей. Нажмите «Разрешить доступ» в агенте"
  // (refused), "Не удалось восстановить режим Связки ключей" (flag not restored).
  std::optional<std::string> get() override;
  std::optional<std::string> unlock() override;
  // Adds the item, or updates its data when it exists. Throws SigningError "keychain_locked",
  // "Не удалось сохранить подключение в связке ключей macOS" among the above.
  void set(const std::string& token) override;

 private:
  enum class Interaction { denied, allowed };
  std::optional<std::string> read(Interaction interaction);
  template <typename Operation>
  auto with_interaction(Interaction interaction, Operation&& operation);

  std::string account_;
  std::shared_ptr<KeychainApi> api_;
  std::optional<std::string> cached_;  // guarded by api_->operation_lock()
};

}  // namespace lumivexora::signing
