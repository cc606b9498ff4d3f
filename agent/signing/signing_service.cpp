#include "agent/signing/signing_service.hpp"

#include "agent/signing/credentials/credential_store.hpp"
#include "agent/signing/portal/answer_rules.hpp"
#include "agent/signing/signer.hpp"
#include "agent/signing/signing_error.hpp"
#include "common/log.hpp"

namespace lumivexora::signing {
namespace {

constexpr char kUnsupported[] = "На этой платформе фоновая подпись пока не поддерживается";
constexpr char kPairFirst[] = "Сначала подключите агент в кабинете";
constexpr char kTokenMissingUnlock[] = "Подключение агента не найдено в Связке ключей";
constexpr char kChangedDuringUnlock[] = "Подключение изменилось. Повторите проверку доступа";

}  // namespace

SigningService::SigningService(std::filesystem::path data_dir, std::string device_id,
                               SigningDependencies dependencies)
    : core_(data_dir, std::move(device_id), std::move(dependencies)),
      pairing_(core_),
      owner_control_(core_),
      loop_(core_) {}

SigningService::~SigningService() = default;

boost::json::object SigningService::status() const {
  return core_.status();
}

boost::json::array SigningService::certificates() {
  if (!core_.supported()) throw SigningError(kUnsupported, SigningCode::unsupported_platform);
  std::lock_guard sign(core_.sign_lock());
  boost::json::array out;
  for (const auto& certificate : core_.signer().certificates()) {
    out.push_back(certificate.to_json());
  }
  return out;
}

boost::json::object SigningService::pair(const std::string& origin,
                                         const std::string& pairing_token,
                                         const std::string& certificate_thumbprint) {
  auto result = pairing_.pair(origin, pairing_token, certificate_thumbprint);
  wake_and_start();
  return result;
}

boost::json::object SigningService::preview_app_pairing(const std::string& pairing_token) {
  return pairing_.preview_app_pairing(pairing_token);
}

boost::json::object SigningService::complete_app_pairing(const std::string& pairing_token) {
  auto result = pairing_.complete_app_pairing(pairing_token);
  wake_and_start();
  return result;
}

boost::json::object SigningService::update_settings(const boost::json::object& body) {
  return owner_control_.update_settings(body);
}

boost::json::object SigningService::set_enabled(bool enabled, const std::string& owner_thumbprint) {
  return owner_control_.set_enabled(enabled, owner_thumbprint);
}

boost::json::object SigningService::unlock_credentials() {
  Generation generation = 0;
  {
    auto state = core_.state();
    if (!core_.supported() || !state->config.paired()) {
      throw SigningError(kPairFirst, SigningCode::not_configured);
    }
    generation = state->generation;
  }
  auto store = core_.credential_store();
  try {
    const auto token = store->unlock();
    if (!token || token->empty()) {
      throw SigningError(kTokenMissingUnlock, SigningCode::keychain_locked);
    }
  } catch (const SigningError& error) {
    auto state = core_.state();
    if (state->generation == generation) state->set_status(error.what(), error.code());
    throw;
  }
  boost::json::object result;
  {
    auto state = core_.state();
    if (state->generation != generation) {
      throw SigningError(kChangedDuringUnlock, SigningCode::invalid_control);
    }
    state->set_status("Доступ разрешён. Проверяем подключение", SigningCode::checking_connection);
    result = core_.status_of(*state);
  }
  core_.events().wake();
  return result;
}

boost::json::object SigningService::resume_after_sleep() {
  ++core_.state()->resume_revision;
  core_.events().wake();
  log::info("OSTRIVEL wake: requested connection check");
  return status();
}

void SigningService::start() {
  if (core_.supported()) loop_.start();
}

void SigningService::stop() {
  loop_.stop();
}

void SigningService::tick() {
  loop_.tick();
}

void SigningService::wake_and_start() {
  core_.events().wake();
  start();
}

}  // namespace lumivexora::signing
