#include "agent/signing/signing_service.hpp"

#include <pthread.h>

#include "agent/signing/signing_error.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/private_file.hpp"

namespace lumivexora::signing {
namespace {

bool platform_supported() {
#if defined(__linux__) || defined(__APPLE__) || defined(_WIN32)
  return true;
#else
  return false;
#endif
}

boost::json::value member_or_null(const boost::json::object& config, std::string_view name) {
  const auto* value = config.if_contains(name);
  return value ? *value : boost::json::value(nullptr);
}

bool is_paired(const boost::json::object& config) {
  const auto* id = config.if_contains("organizationId");
  if (!id || id->is_null()) return false;
  if (id->is_int64()) return id->get_int64() != 0;
  if (id->is_uint64()) return id->get_uint64() != 0;
  if (id->is_double()) return id->get_double() != 0;
  if (id->is_bool()) return id->get_bool();
  if (id->is_string()) return !id->get_string().empty();
  return true;
}

}  // namespace

SigningService::SigningService(std::filesystem::path data_dir, std::string device_id)
    : config_path_(data_dir / "ostrivel-signing.json"),
      cache_path_(data_dir / "ostrivel-signatures.json"),
      pairing_path_(data_dir / "ostrivel-pairing.json"),
      device_id_(std::move(device_id)),
      supported_(platform_supported()) {
  if (auto text = files::read_all(config_path_)) config_ = json::parse_object_or_empty(*text);
}

SigningService::~SigningService() {
  stop();
  if (thread_.joinable()) thread_.join();
}

boost::json::object SigningService::status() const {
  std::lock_guard lock(lock_);
  boost::json::object s;
  s["supported"] = supported_;
  s["configured"] = is_paired(config_);
  const auto* enabled = config_.if_contains("enabled");
  s["enabled"] = enabled && enabled->is_bool() && enabled->get_bool();
  s["code"] = code_;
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

// Interim until pairing and owner control land: nothing can be paired yet.
boost::json::array SigningService::certificates() { return {}; }

boost::json::object SigningService::pair(const std::string&, const std::string&,
                                         const std::string&) {
  throw SigningError("Сначала подключите агент в кабинете", "not_configured");
}

boost::json::object SigningService::preview_app_pairing(const std::string&) {
  throw SigningError("Сначала подключите агент в кабинете", "not_configured");
}

boost::json::object SigningService::complete_app_pairing(const std::string&) {
  throw SigningError("Начните подключение из кабинета заново", "invalid_pairing");
}

boost::json::object SigningService::update_settings(const boost::json::object&) {
  throw SigningError("Сначала подключите подпись в кабинете", "not_configured");
}

boost::json::object SigningService::set_enabled(bool, const std::string&) {
  throw SigningError("Сначала подключите подпись в кабинете", "not_configured");
}

boost::json::object SigningService::unlock_credentials() {
  throw SigningError("Сначала подключите агент в кабинете", "not_configured");
}

boost::json::object SigningService::resume_after_sleep() {
  {
    std::lock_guard lock(event_mutex_);
    wake_ = true;
    event_.notify_all();
  }
  log::info("OSTRIVEL wake: requested connection check");
  return status();
}

void SigningService::start() {
  if (!supported_ || thread_.joinable()) return;
  thread_ = std::thread([this] {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "ostrivel-signing");
#endif
    loop();
  });
}

void SigningService::stop() {
  std::lock_guard lock(event_mutex_);
  stop_ = true;
  wake_ = true;
  event_.notify_all();
}

void SigningService::loop() {
  for (;;) {
    {
      std::lock_guard lock(event_mutex_);
      wake_ = false;
      if (stop_) return;
    }
    tick();
    std::unique_lock lock(event_mutex_);
    event_.wait_for(lock, std::chrono::seconds(5), [this] { return wake_ || stop_; });
  }
}

void SigningService::tick() {
  std::lock_guard lock(lock_);
  // An unpaired agent has nothing to poll.
  if (!is_paired(config_)) return;
}

}  // namespace lumivexora::signing
