/*
 * Keeps one token per account in the macOS keychain and controls when the system may ask the user.
 * get, unlock and set each run their keychain call inside with_interaction, which switches the
 * process-wide interaction flag and puts it back afterwards. They hold the API's operation_lock()
 * throughout, as the flag is shared by all stores on that API. A token that was read or stored
 * stays in cached_, and later reads return it without touching the flag.
 */
#include "agent/signing/credentials/mac_keychain.hpp"

#include <exception>

#include "agent/signing/signing_codes.hpp"
#include "agent/signing/signing_error.hpp"
#include "common/utf8.hpp"

namespace lumivexora::signing {
namespace {

constexpr char kFlagUnavailable[] = "Не удалось проверить доступ к Связке ключей";
constexpr char kFlagNotRestored[] = "Не удалось восстановить режим Связки ключей";
constexpr char kAccessNeeded[] =
    "Нужен доступ к Связке ключей. Нажмите «Разрешить доступ» в агенте";
constexpr char kNotSaved[] = "Не удалось сохранить подключение в связке ключей macOS";

}  // namespace

MacKeychain::MacKeychain(std::string account, std::shared_ptr<KeychainApi> api)
    : account_(std::move(account)), api_(std::move(api)) {}

template <typename Operation>
auto MacKeychain::with_interaction(Interaction interaction, Operation&& operation) {
  // The old value is read first so that it can be put back, whichever mode it was. If either call
  // fails, the operation is not started.
  bool previous = false;
  if (api_->get_user_interaction_allowed(previous) != KEYCHAIN_SUCCESS ||
      api_->set_user_interaction_allowed(interaction == Interaction::allowed) != KEYCHAIN_SUCCESS) {
    throw SigningError(kFlagUnavailable, SigningCode::keychain_locked);
  }
  const auto restore = [&] {
    if (api_->set_user_interaction_allowed(previous) != KEYCHAIN_SUCCESS) {
      throw SigningError(kFlagNotRestored, SigningCode::keychain_locked);
    }
  };
  try {
    // The result is held while the flag is restored, so operation must return a value. If this
    // restore throws, the catch block below tries it once more before the error goes out.
    auto result = operation();
    restore();
    return result;
  } catch (...) {
    // A flag left in the wrong mode matters more than the operation's own failure.
    restore();
    throw;
  }
}

std::optional<std::string> MacKeychain::read(Interaction interaction) {
  const std::lock_guard lock(api_->operation_lock());
  // A cached token answers unlock() too, so no dialog appears once the token is known.
  if (cached_) return cached_;
  auto token = with_interaction(interaction, [&]() -> std::optional<std::string> {
    std::string data;
    const KeychainStatus status =
        api_->copy_password(GenericPassword{CREDENTIAL_SERVICE, account_}, data);
    // A missing item is a normal answer for an agent that is not paired; any other failure is
    // reported as a need for access.
    if (status == KEYCHAIN_ITEM_NOT_FOUND) return std::nullopt;
    if (status != KEYCHAIN_SUCCESS) throw SigningError(kAccessNeeded, SigningCode::keychain_locked);
    return utf8::with_replacement(data);
  });
  // An empty result leaves the cache empty, so the next read asks the keychain again.
  cached_ = token;
  return token;
}

std::optional<std::string> MacKeychain::get() {
  return read(Interaction::denied);
}

std::optional<std::string> MacKeychain::unlock() {
  return read(Interaction::allowed);
}

void MacKeychain::set(const std::string& token) {
  const std::lock_guard lock(api_->operation_lock());
  with_interaction(Interaction::allowed, [&] {
    const GenericPassword item{CREDENTIAL_SERVICE, account_};
    // Adding comes first and the duplicate status leads to an update, which saves a separate
    // search. The first pairing takes one call and a later one takes two.
    KeychainStatus status = api_->add_password(item, token);
    if (status == KEYCHAIN_DUPLICATE_ITEM) status = api_->update_password(item, token);
    if (status != KEYCHAIN_SUCCESS) throw SigningError(kNotSaved, SigningCode::keychain_locked);
    // with_interaction stores the result in a variable, which a lambda returning void would not
    // allow.
    return true;
  });
  // Comes after the flag is restored, so a set() that throws leaves the cache as it was.
  cached_ = token;
}

}  // namespace lumivexora::signing
