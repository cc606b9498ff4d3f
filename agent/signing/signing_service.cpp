#include "agent/signing/signing_service.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "agent/signing/credentials/credential_store.hpp"
#include "agent/signing/portal/answer_rules.hpp"
#include "agent/signing/portal/portal_client.hpp"
#include "agent/signing/signer.hpp"
#include "agent/signing/signing_codes.hpp"
#include "agent/signing/signing_error.hpp"
#include "agent/signing/signing_files.hpp"
#include "common/clock.hpp"
#include "common/log.hpp"

namespace lumivexora::signing {
namespace {

constexpr char kUnsupported[] = "На этой платформе фоновая подпись пока не поддерживается";
constexpr char kPairFirst[] = "Сначала подключите агент в кабинете";
constexpr char kTokenMissingUnlock[] = "Подключение агента не найдено в Связке ключей";
constexpr char kTokenMissing[] = "Подключение агента не найдено в связке ключей";
constexpr char kChangedDuringUnlock[] = "Подключение изменилось. Повторите проверку доступа";
constexpr char kConnectionUnavailable[] = "Подключение временно недоступно. Повторим проверку";
constexpr char kSuspended[] = "Автоподпись приостановлена";

std::shared_ptr<const Clock> system_clock_ptr() {
  // The system clock lives for the whole process; nothing to release.
  return std::shared_ptr<const Clock>(&system_clock(), [](const Clock*) {});
}

boost::json::value member_or_null(const boost::json::object& config, std::string_view name) {
  const auto* value = config.if_contains(name);
  return value ? *value : boost::json::value(nullptr);
}

// Codes after which the service stops signing until the owner approves again.
bool suspends(SigningCode code) {
  return code == SigningCode::invalid_job || code == SigningCode::pin_required ||
         code == SigningCode::access_revoked || code == SigningCode::invalid_control;
}

// 5 s after a success, doubling with each failure up to 300 s.
std::chrono::milliseconds backoff(unsigned failures) {
  const auto seconds = std::min<long long>(300, 5LL << std::min(failures, 6U));
  return std::chrono::seconds(seconds);
}

std::string failure_reason(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

void name_this_thread() {
#if defined(__linux__)
  // Linux keeps at most 15 characters of a thread's name and refuses longer ones outright.
  const std::string name = std::string(LOOP_THREAD_NAME).substr(0, 15);
  pthread_setname_np(pthread_self(), name.c_str());
#elif defined(__APPLE__)
  pthread_setname_np(LOOP_THREAD_NAME);
#endif
}

}  // namespace

SigningService::SigningService(std::filesystem::path data_dir, std::string device_id,
                               SigningDependencies dependencies)
    : config_path_(data_dir / SIGNING_CONFIG_FILE),
      cache_path_(data_dir / SIGNATURES_FILE),
      pairing_path_(data_dir / PAIRING_FILE),
      device_id_(std::move(device_id)),
      signing_origin_(std::move(dependencies.signing_origin)),
      signer_(dependencies.signer ? std::move(dependencies.signer) : make_platform_signer()),
      transport_(std::move(dependencies.transport)),
      clock_(dependencies.clock ? std::move(dependencies.clock) : system_clock_ptr()),
      waiter_(dependencies.waiter ? std::move(dependencies.waiter) : system_waiter()),
      supported_(signer_ != nullptr),
      credentials_(std::move(dependencies.credentials)),
      config_(read_json_object(config_path_)),
      cache_(read_json_object(cache_path_)) {
  if (!transport_) {
    transport_ = std::make_shared<PortalClient>(signing_origin_, dependencies.portal_ca_file);
  }
}

SigningService::~SigningService() {
  stop();
  std::lock_guard guard(thread_mutex_);
  if (thread_.joinable()) thread_.join();
}

boost::json::object SigningService::status() const {
  std::lock_guard lock(lock_);
  boost::json::object s;
  s["supported"] = supported_;
  s["configured"] = is_paired(config_);
  const auto* enabled = config_.if_contains("enabled");
  s["enabled"] = enabled && enabled->is_bool() && enabled->get_bool();
  s["code"] = to_string(code_);
  s["message"] = message_;
  for (const char* name :
       {"organizationId", "organizationName", "actorName", "certificateThumbprint", "environment",
        "autoSign", "renewTrueApi", "renewSuz", "autoPrepareFbs"}) {
    s[name] = member_or_null(config_, name);
  }
  s["settingsSupported"] = true;
  const auto* revision = config_.if_contains("controlRevision");
  s["controlRevision"] = revision ? *revision : boost::json::value(0);
  s["fiasId"] = member_or_null(config_, "fiasId");
  s["kpp"] = member_or_null(config_, "kpp");
  return s;
}

boost::json::array SigningService::certificates() {
  if (!supported_) throw SigningError(kUnsupported, SigningCode::unsupported_platform);
  std::lock_guard sign(sign_lock_);
  boost::json::array out;
  for (const auto& certificate : signer().certificates()) out.push_back(certificate.to_json());
  return out;
}

boost::json::object SigningService::unlock_credentials() {
  Generation generation = 0;
  {
    std::lock_guard lock(lock_);
    if (!supported_ || !is_paired(config_)) {
      throw SigningError(kPairFirst, SigningCode::not_configured);
    }
    generation = generation_;
  }
  auto store = credential_store();
  try {
    const auto token = store->unlock();
    if (!token || token->empty())
      throw SigningError(kTokenMissingUnlock, SigningCode::keychain_locked);
  } catch (const SigningError& error) {
    std::lock_guard lock(lock_);
    if (generation_ == generation) set_status(error.what(), error.code());
    throw;
  }
  boost::json::object result;
  {
    std::lock_guard lock(lock_);
    if (generation_ != generation) {
      throw SigningError(kChangedDuringUnlock, SigningCode::invalid_control);
    }
    set_status("Доступ разрешён. Проверяем подключение", SigningCode::checking_connection);
    result = status();
  }
  events_.wake();
  return result;
}

boost::json::object SigningService::resume_after_sleep() {
  {
    std::lock_guard lock(lock_);
    ++resume_revision_;
  }
  events_.wake();
  log::info("OSTRIVEL wake: requested connection check");
  return status();
}

void SigningService::start() {
  if (!supported_) return;
  std::lock_guard guard(thread_mutex_);
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    name_this_thread();
    loop();
  });
}

void SigningService::stop() {
  events_.stop();
}

void SigningService::loop() {
  unsigned failures = 0;
  std::uint64_t seen_resume = 0;
  for (;;) {
    events_.clear_wake();
    if (events_.stopped()) return;
    Generation generation = 0;
    {
      std::lock_guard lock(lock_);
      generation = generation_;
      if (resume_revision_ != seen_resume) {
        seen_resume = resume_revision_;
        failures = 0;
      }
    }
    try {
      tick(generation);
      failures = 0;
    } catch (const SigningError& error) {
      std::lock_guard lock(lock_);
      if (generation_ == generation) {
        set_status(error.what(), error.code());
        ++failures;
        if (suspends(error.code())) {
          suspend();
          set_status(error.what(), error.code());
        }
      }
    } catch (...) {
      // Transport, unreadable answers, files: the loop must outlive them all.
      std::lock_guard lock(lock_);
      if (generation_ == generation) {
        set_status(kConnectionUnavailable, SigningCode::connection_unavailable);
        ++failures;
      }
      log::write(log::Level::warning, "OSTRIVEL background signing connection unavailable",
                 failure_reason(std::current_exception()));
    }
    waiter_->wait(events_, backoff(failures));
  }
}

void SigningService::suspend() {
  std::lock_guard lock(lock_);
  config_["enabled"] = false;
  config_["suspended"] = true;
  ++generation_;
  set_status(kSuspended, SigningCode::paused);
  try {
    write_config();
  } catch (const std::exception& error) {
    // Signing stays off in memory; the file catches up with the next successful write.
    log::error("OSTRIVEL could not store the suspension", error.what());
  }
}

boost::json::object SigningService::request(std::string_view origin,
                                            const boost::json::object& body,
                                            const std::optional<std::string>& token) {
  require_signing_origin(origin, signing_origin_);
  return transport_->post(origin, body, token);
}

std::shared_ptr<CredentialStore> SigningService::credential_store() {
  std::lock_guard lock(lock_);
  if (!credentials_) credentials_ = make_credential_store(device_id_);
  return credentials_;
}

std::string SigningService::device_token() {
  const auto token = credential_store()->get();
  if (!token || token->empty()) throw SigningError(kTokenMissing, SigningCode::keychain_locked);
  return *token;
}

Signer& SigningService::signer() {
  return *signer_;
}

double SigningService::now() const {
  return clock_->now();
}

void SigningService::set_status(std::string message, SigningCode code) {
  std::lock_guard lock(lock_);
  message_ = std::move(message);
  code_ = code;
}

void SigningService::write_config() {
  std::lock_guard lock(lock_);
  atomic_json(config_path_, config_);
}

void SigningService::clear_cache() {
  std::lock_guard lock(lock_);
  cache_.clear();
  atomic_json(cache_path_, cache_);
}

void SigningService::wake_and_start() {
  events_.wake();
  start();
}

}  // namespace lumivexora::signing
