#include "agent/signing/signing_service.hpp"

#include "agent/signing/credentials/credential_store.hpp"
#include "agent/signing/owner_control.hpp"
#include "agent/signing/pairing.hpp"
#include "agent/signing/signer.hpp"
#include "agent/signing/signing_core.hpp"
#include "agent/signing/signing_error.hpp"
#include "agent/signing/signing_loop.hpp"
#include "common/log.hpp"

namespace lumivexora::signing {
namespace {

constexpr char kUnsupported[] = "На этой платформе фоновая подпись пока не поддерживается";
constexpr char kPairFirst[] = "Сначала подключите агент в кабинете";
constexpr char kTokenMissingUnlock[] = "Подключение агента не найдено в Связке ключей";
constexpr char kChangedDuringUnlock[] = "Подключение изменилось. Повторите проверку доступа";

}  // namespace

struct SigningService::Parts {
  Parts(const std::filesystem::path& data_dir, std::string device_id,
        SigningDependencies dependencies)
      : core(data_dir, std::move(device_id), std::move(dependencies)),
        pairing(core),
        owner_control(core),
        loop(core) {}

  SigningCore core;
  Pairing pairing;
  OwnerControl owner_control;
  SigningLoop loop;  // last: its thread ends before the rest goes
};

SigningService::SigningService(const std::filesystem::path& data_dir, std::string device_id,
                               SigningDependencies dependencies)
    : parts_(std::make_unique<Parts>(data_dir, std::move(device_id), std::move(dependencies))) {}

SigningService::~SigningService() = default;

boost::json::object SigningService::status() const {
  return parts_->core.status();
}

boost::json::array SigningService::certificates() {
  if (!parts_->core.supported())
    throw SigningError(kUnsupported, SigningCode::unsupported_platform);
  std::lock_guard sign(parts_->core.sign_lock());
  boost::json::array out;
  for (const auto& certificate : parts_->core.signer().certificates()) {
    out.push_back(certificate.to_json());
  }
  return out;
}

boost::json::object SigningService::pair(const std::string& origin,
                                         const std::string& pairing_token,
                                         const std::string& certificate_thumbprint) {
  auto result = parts_->pairing.pair(origin, pairing_token, certificate_thumbprint);
  wake_and_start();
  return result;
}

boost::json::object SigningService::preview_app_pairing(const std::string& pairing_token) {
  return parts_->pairing.preview_app_pairing(pairing_token);
}

boost::json::object SigningService::complete_app_pairing(const std::string& pairing_token) {
  auto result = parts_->pairing.complete_app_pairing(pairing_token);
  wake_and_start();
  return result;
}

boost::json::object SigningService::update_settings(const boost::json::object& body) {
  return parts_->owner_control.update_settings(body);
}

boost::json::object SigningService::set_enabled(bool enabled, const std::string& owner_thumbprint) {
  return parts_->owner_control.set_enabled(enabled, owner_thumbprint);
}

boost::json::object SigningService::unlock_credentials() {
  Generation generation = 0;
  {
    auto state = parts_->core.state();
    if (!parts_->core.supported() || !state->config.paired()) {
      throw SigningError(kPairFirst, SigningCode::not_configured);
    }
    generation = state->generation;
  }
  auto store = parts_->core.credential_store();
  try {
    const auto token = store->unlock();
    if (!token || token->empty()) {
      throw SigningError(kTokenMissingUnlock, SigningCode::keychain_locked);
    }
  } catch (const SigningError& error) {
    auto state = parts_->core.state();
    if (state->generation == generation) state->set_status(error.what(), error.code());
    throw;
  }
  boost::json::object result;
  {
    auto state = parts_->core.state();
    if (state->generation != generation) {
      throw SigningError(kChangedDuringUnlock, SigningCode::invalid_control);
    }
    state->set_status("Доступ разрешён. Проверяем подключение", SigningCode::checking_connection);
    result = parts_->core.status_of(*state);
  }
  parts_->core.events().wake();
  return result;
}

boost::json::object SigningService::resume_after_sleep() {
  ++parts_->core.state()->resume_revision;
  parts_->core.events().wake();
  log::info("OSTRIVEL wake: requested connection check");
  return status();
}

void SigningService::start() {
  if (parts_->core.supported()) parts_->loop.start();
}

void SigningService::stop() {
  parts_->loop.stop();
}

void SigningService::tick() {
  parts_->loop.tick();
}

void SigningService::wake_and_start() {
  parts_->core.events().wake();
  start();
}

}  // namespace lumivexora::signing
