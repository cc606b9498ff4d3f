/*
 * Holds what the signing parts share: the seams filled with defaults, the three file paths, and
 * the state with the locks around it. The constructor settles the portal origin first, because the
 * default transport is built from it, and then loads the configuration and the signatures cache.
 * After that, callers change the state through state(), copy what must be stored, release the
 * state lock and pass the copy to a write method. Portal requests go through one origin check, and
 * the credential store is made at its first use under a mutex of its own.
 */
#include "agent/signing/signing_core.hpp"

#include <boost/json/value_from.hpp>

#include "agent/build_config.hpp"
#include "agent/signing/credentials/credential_store.hpp"
#include "agent/signing/portal/answer_rules.hpp"
#include "agent/signing/portal/portal_transport.hpp"
#include "agent/signing/signer.hpp"
#include "agent/signing/signing_error.hpp"
#include "agent/signing/signing_files.hpp"
#include "common/clock.hpp"

namespace lumivexora::signing {
namespace {

constexpr char kTokenMissing[] = "Подключение агента не найдено в связке ключей";

std::shared_ptr<const Clock> system_clock_ptr() {
  // The system clock lives for the whole process; nothing to release.
  return std::shared_ptr<const Clock>(&system_clock(), [](const Clock*) {});
}

// Keeps an absent member in the status as JSON null, so the key is present either way.
template <typename T>
boost::json::value value_or_null(const std::optional<T>& member) {
  if (!member) return nullptr;
  return boost::json::value_from(*member);
}

// Absent and null both become JSON null, but an empty string stays "" here, unlike in text_of,
// which treats it as no text.
boost::json::value text_or_null(const NullableText& member) {
  if (!member || !*member) return nullptr;
  return boost::json::string(**member);
}

}  // namespace

SigningCore::SigningCore(const std::filesystem::path& data_dir, std::string device_id,
                         SigningDependencies dependencies)
    : config_path_(data_dir / SIGNING_CONFIG_FILE),
      cache_path_(data_dir / SIGNATURES_FILE),
      pairing_path_(data_dir / PAIRING_FILE),
      device_id_(std::move(device_id)),
      signing_origin_(dependencies.signing_origin.value_or(build::portal_origin)),
      signer_(dependencies.signer ? std::move(dependencies.signer) : make_platform_signer()),
      transport_(std::move(dependencies.transport)),
      clock_(dependencies.clock ? std::move(dependencies.clock) : system_clock_ptr()),
      waiter_(dependencies.waiter ? std::move(dependencies.waiter) : system_waiter()),
      credentials_(std::move(dependencies.credentials)) {
  // Built in the body because it needs the finished signing_origin_; a transport that was passed
  // in makes the CA file setting irrelevant.
  if (!transport_) {
    transport_ = make_portal_transport(signing_origin_,
                                       dependencies.portal_ca_file.value_or(build::portal_ca_file));
  }
  // No lock is needed while the object is still being constructed. Only the configuration and the
  // cache are restored: message and code keep their initial "not configured" values even for a
  // paired configuration, until something sets a status.
  state_.config = SigningConfig::from_json(read_json_object(config_path_));
  state_.cache = read_json_object(cache_path_);
}

SigningCore::~SigningCore() = default;

boost::json::object SigningCore::status() const {
  std::lock_guard lock(state_mutex_);
  return status_of(state_);
}

// Takes no lock, so a caller that already holds the guard from state() can use it. Calling
// status() there would lock the same non-recursive mutex twice.
boost::json::object SigningCore::status_of(const SigningState& state) const {
  const SigningConfig& config = state.config;
  boost::json::object s;
  s["supported"] = supported();
  s["configured"] = config.paired();
  s["enabled"] = config.is_enabled();
  s["code"] = to_string(state.code);
  s["message"] = state.message;
  s["organizationId"] = value_or_null(config.organizationId);
  s["organizationName"] = value_or_null(config.organizationName);
  s["actorName"] = value_or_null(config.actorName);
  s["certificateThumbprint"] = value_or_null(config.certificateThumbprint);
  s["environment"] = value_or_null(config.environment);
  s["autoSign"] = value_or_null(config.autoSign);
  s["renewTrueApi"] = value_or_null(config.renewTrueApi);
  s["renewSuz"] = value_or_null(config.renewSuz);
  s["autoPrepareFbs"] = value_or_null(config.autoPrepareFbs);
  s["settingsSupported"] = true;
  // Never null: an absent revision is reported as 0, unlike the optional members around it.
  s["controlRevision"] = config.control_revision();
  s["fiasId"] = text_or_null(config.fiasId);
  s["kpp"] = text_or_null(config.kpp);
  return s;
}

void SigningCore::write_config(const SigningConfig& config) const {
  atomic_json(config_path_, config.to_json());
}

void SigningCore::write_cache(const boost::json::object& cache) const {
  atomic_json(cache_path_, cache);
}

double SigningCore::now() const {
  return clock_->now();
}

boost::json::object SigningCore::request(std::string_view origin, const boost::json::object& body,
                                         const std::optional<std::string>& token) {
  // The check comes before the post, so the body and the token are not handed to the transport
  // ahead of it.
  require_signing_origin(origin, signing_origin_);
  return transport_->post(origin, body, token);
}

std::shared_ptr<CredentialStore> SigningCore::credential_store() {
  // Held across creation so that simultaneous first callers get one store. If creation throws,
  // credentials_ stays empty and the next call tries again.
  std::lock_guard lock(credentials_mutex_);
  if (!credentials_) credentials_ = make_credential_store(device_id_);
  return credentials_;
}

std::string SigningCore::device_token() {
  // credential_store() has released its mutex by the time get() runs, so a slow lookup does not
  // block others from obtaining the store. An empty token counts as none.
  const auto token = credential_store()->get();
  if (!token || token->empty()) throw SigningError(kTokenMissing, SigningCode::keychain_locked);
  return *token;
}

}  // namespace lumivexora::signing
