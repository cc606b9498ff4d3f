// The two ways an agent becomes paired: browser pairing (claim) and app pairing (preview, signed
// challenge, completion with its recovery record).
#include <algorithm>
#include <system_error>

#include "agent/signing/credentials/credential_store.hpp"
#include "agent/signing/portal/answer_rules.hpp"
#include "agent/signing/portal/pairing_checks.hpp"
#include "agent/signing/portal/portal_transport.hpp"
#include "agent/signing/signer.hpp"
#include "agent/signing/signing_codes.hpp"
#include "agent/signing/signing_error.hpp"
#include "agent/signing/signing_files.hpp"
#include "agent/signing/signing_service.hpp"
#include "common/utf8.hpp"

namespace lumivexora::signing {
namespace {

constexpr char kBadPairing[] = "Некорректное подключение агента";
constexpr char kCertificateUnavailable[] = "Выбранный сертификат недоступен";
constexpr char kAlreadyPaired[] =
    "Агент уже привязан. Измените его функции в подключённом кабинете";
constexpr char kStartAgain[] = "Начните подключение из кабинета заново";
constexpr char kDamagedRecovery[] = "Сохранённое подтверждение повреждено";

constexpr std::string_view kCompletionMembers[] = {"action",    "pairingToken",
                                                   "deviceId",  "controlId",
                                                   "signature", "certificateRegistrationNumber"};

bool record_is_for(const boost::json::object& record, std::string_view pairing_token) {
  const auto* token = text_member(record, "pairingToken");
  return token && *token == pairing_token;
}

// The stored "pairing_complete" request, sent again unchanged; it must be ours, for this token.
boost::json::object stored_completion(const boost::json::object& record,
                                      std::string_view pairing_token, std::string_view device_id) {
  const auto* value = record.if_contains("completion");
  const auto* completion = value ? value->if_object() : nullptr;
  if (!completion || completion->size() != std::size(kCompletionMembers)) {
    throw SigningError(kDamagedRecovery, SigningCode::invalid_pairing);
  }
  for (const auto name : kCompletionMembers) {
    if (!text_member(*completion, name))
      throw SigningError(kDamagedRecovery, SigningCode::invalid_pairing);
  }
  if (completion->at("deviceId").get_string() != device_id ||
      completion->at("pairingToken").get_string() != pairing_token ||
      completion->at("action").get_string() != "pairing_complete") {
    throw SigningError(kDamagedRecovery, SigningCode::invalid_pairing);
  }
  return *completion;
}

void remove_file(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

void SigningService::require_supported_token(const std::string& pairing_token) const {
  if (!supported_ || !is_token(pairing_token)) {
    throw SigningError(kBadPairing, SigningCode::invalid_pairing);
  }
}

boost::json::object SigningService::pair(const std::string& origin,
                                         const std::string& pairing_token,
                                         const std::string& certificate_thumbprint) {
  require_supported_token(pairing_token);
  std::lock_guard sign(sign_lock_);
  const auto certificates = signer().certificates();
  const auto certificate =
      std::find_if(certificates.begin(), certificates.end(),
                   [&](const Certificate& c) { return c.thumbprint == certificate_thumbprint; });
  if (certificate == certificates.end()) {
    throw SigningError(kCertificateUnavailable, SigningCode::key_unavailable);
  }

  const auto answer = request(origin,
                              claim_request(pairing_token, device_id_, certificate_thumbprint,
                                            certificate->registrationNumber),
                              std::nullopt);
  auto grant = check_claim_answer(answer, certificate_thumbprint);
  credential_store()->set(grant.token);

  auto config = std::move(grant.config);
  config["origin"] = origin;
  config["enabled"] = false;
  config["suspended"] = false;
  const auto result = commit_pairing(
      std::move(config), "Подключено. Для включения автоподписания нужна УКЭП владельца",
      SigningCode::owner_approval_required);
  wake_and_start();
  return result;
}

boost::json::object SigningService::commit_pairing(boost::json::object config, std::string message,
                                                   SigningCode code) {
  std::lock_guard lock(lock_);
  atomic_json(config_path_, config);
  config_ = std::move(config);
  ++generation_;
  clear_cache();
  set_status(std::move(message), code);
  return status();
}

boost::json::object SigningService::preview_app_pairing(const std::string& pairing_token) {
  require_supported_token(pairing_token);
  std::lock_guard sign(sign_lock_);
  {
    std::lock_guard lock(lock_);
    if (is_paired(config_)) throw SigningError(kAlreadyPaired, SigningCode::already_paired);
  }

  boost::json::object preview;
  const auto record = read_json_object(pairing_path_);
  if (record_is_for(record, pairing_token)) {
    // A completion was signed for this token before: show what was signed, ask nobody.
    try {
      const auto* stored = record.if_contains("preview");
      preview = check_preview_answer(stored ? *stored : boost::json::value(), now());
    } catch (const SigningError&) {
      remove_file(pairing_path_);
      throw;
    }
  } else {
    const auto answer =
        request(signing_origin_, pairing_preview_request(pairing_token), std::nullopt);
    preview = check_preview_answer(answer, now());
  }

  const auto certificate = pairing_certificate(
      signer().certificates(), preview.at("certificateThumbprint").get_string(), now());
  pairing_preview_ = RememberedPreview{pairing_token, preview};

  auto shown = preview;
  shown["certificateSubject"] = certificate.subject;
  shown["certificateValidTo"] = certificate.validTo;
  return shown;
}

boost::json::object SigningService::complete_app_pairing(const std::string& pairing_token) {
  std::lock_guard sign(sign_lock_);
  {
    std::lock_guard lock(lock_);
    if (!pairing_preview_ || pairing_preview_->pairing_token != pairing_token ||
        is_paired(config_)) {
      throw SigningError(kStartAgain, SigningCode::invalid_pairing);
    }
  }
  // The user may have taken a while to confirm: the preview and the certificate may have expired.
  const auto preview = check_pairing_preview(pairing_preview_->preview, now());
  const std::string thumbprint(preview.at("certificateThumbprint").get_string());
  const auto certificate = pairing_certificate(signer().certificates(), thumbprint, now());

  boost::json::object completion;
  const auto record = read_json_object(pairing_path_);
  const auto* recorded_preview = record.if_contains("preview");
  if (record_is_for(record, pairing_token) && recorded_preview && *recorded_preview == preview) {
    completion = stored_completion(record, pairing_token, device_id_);
  } else {
    const auto answer = request(signing_origin_,
                                pairing_challenge_request(pairing_token, device_id_), std::nullopt);
    const auto challenge = check_pairing_challenge(answer, preview, device_id_, now());
    const auto signature =
        signer().sign(utf8::to_utf16le(challenge.content), thumbprint, Detached::no);
    completion = pairing_complete_request(pairing_token, device_id_, challenge.control_id,
                                          signature, certificate.registrationNumber);
    // From here on a failed completion can be resent without signing again.
    boost::json::object recovery;
    recovery["pairingToken"] = pairing_token;
    recovery["preview"] = preview;
    recovery["completion"] = completion;
    atomic_json(pairing_path_, recovery);
  }

  const auto answer = request(signing_origin_, completion, std::nullopt);
  auto grant = check_completion_answer(answer, preview, device_id_);
  credential_store()->set(grant.token);

  auto config = std::move(grant.config);
  config["origin"] = signing_origin_;
  config["enabled"] = true;
  config["suspended"] = false;
  const auto result =
      commit_pairing(std::move(config), "Подключено. Выбранные функции подтверждены УКЭП владельца",
                     SigningCode::ready);
  remove_file(pairing_path_);
  pairing_preview_.reset();
  wake_and_start();
  return result;
}

}  // namespace lumivexora::signing
