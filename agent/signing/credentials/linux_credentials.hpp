#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "agent/signing/credentials/credential_store.hpp"

namespace lumivexora::signing {

// The device token in the desktop's Secret Service (libsecret): one item with the attributes
// service = CREDENTIAL_SERVICE, account = device id and xdg:schema = CREDENTIAL_SERVICE (items of
// earlier versions without the schema are read too, and set() replaces them). get() never
// prompts: a locked collection is reported, not unlocked. unlock() and set() may let the desktop
// ask the user.
class LinuxCredentials final : public CredentialStore {
 public:
  // `collection`: an alias ("default", the user's login keyring) or a collection's D-Bus
  // object path.
  explicit LinuxCredentials(std::string account, std::string collection = "default");

  // Throws SigningError "keychain_locked": "Не удалось проверить доступ к Связке ключей" (no
  // Secret Service), "Нужен доступ к Связке ключей. Нажмите «Разрешить доступ» в агенте"
  // (locked or refused).
  std::optional<std::string> get() override;
  std::optional<std::string> unlock() override;
  // Replaces the item. Throws SigningError "keychain_locked" with "Не удалось сохранить
  // подключение в связке ключей" when the store refuses.
  void set(const std::string& token) override;

 private:
  enum class Interaction { denied, allowed };
  std::optional<std::string> read(Interaction interaction);

  std::string account_;
  std::string collection_;
  std::mutex mutex_;  // serialises the store's calls; guards cached_
  std::optional<std::string> cached_;
};

}  // namespace lumivexora::signing
