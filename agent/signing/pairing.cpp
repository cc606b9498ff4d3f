/*
 * Binds the agent to a portal account in one of two ways. `pair` claims a token directly and
 * leaves the functions off, while the app route shows a preview, signs a challenge and starts with
 * them on. Both store the device token first and finish in `commit`. On the app route
 * `preview_app_pairing` must come first on the same object, because completion relies on the
 * remembered preview. A record on disk keeps the signed completion until the pairing is committed,
 * so a failed last request can be repeated.
 */
#include "agent/signing/pairing.hpp"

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
#include "common/utf8.hpp"

namespace lumivexora::signing {
namespace {

constexpr char kBadPairing[] = "Некорректное подключение агента";
constexpr char kCertificateUnavailable[] = "Выбранный сертификат недоступен";
constexpr char kAlreadyPaired[] =
    "Агент уже привязан. Измените его функции в подключённом кабинете";
constexpr char kStartAgain[] = "Начните подключение из кабинета заново";
constexpr char kDamagedRecovery[] = "Сохранённое подтверждение повреждено";

// The exact members of a completion that may be resent. `pairing_complete_request` must produce
// the same set, or its own saved record would be refused as damaged.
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
  // The size test rules out extra members, and the loop below proves that each expected one is
  // present as text.
  if (!completion || completion->size() != std::size(kCompletionMembers)) {
    throw SigningError(kDamagedRecovery, SigningCode::invalid_pairing);
  }
  for (const auto name : kCompletionMembers) {
    if (!text_member(*completion, name))
      throw SigningError(kDamagedRecovery, SigningCode::invalid_pairing);
  }
  // at() and get_string() cannot throw here, because the loop has found each of these members to
  // be text.
  if (completion->at("deviceId").get_string() != device_id ||
      completion->at("pairingToken").get_string() != pairing_token ||
      completion->at("action").get_string() != "pairing_complete") {
    throw SigningError(kDamagedRecovery, SigningCode::invalid_pairing);
  }
  return *completion;
}

// Best effort: with an error code instead of an exception, a failed removal cannot replace the
// caller's result or the error it is about to rethrow.
void remove_file(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

// `complete_app_pairing` does not call this, since its token must equal a remembered one that has
// already passed here.
void Pairing::require_supported_token(const std::string& pairing_token) const {
  if (!core_.supported() || !is_token(pairing_token)) {
    throw SigningError(kBadPairing, SigningCode::invalid_pairing);
  }
}

boost::json::object Pairing::pair(const std::string& origin, const std::string& pairing_token,
                                  const std::string& certificate_thumbprint) {
  require_supported_token(pairing_token);
  // Held to the end, so no other signing or pairing that takes this lock can come between the
  // claim and the commit.
  std::lock_guard sign(core_.sign_lock());
  const auto certificates = core_.signer().certificates();
  const auto certificate =
      std::find_if(certificates.begin(), certificates.end(),
                   [&](const Certificate& c) { return c.thumbprint == certificate_thumbprint; });
  // Settled before the portal is asked, because the claim carries this certificate's registration
  // number.
  if (certificate == certificates.end()) {
    throw SigningError(kCertificateUnavailable, SigningCode::key_unavailable);
  }

  const auto answer =
      core_.request(origin,
                    claim_request(pairing_token, core_.device_id(), certificate_thumbprint,
                                  certificate->registrationNumber),
                    std::nullopt);
  auto grant = check_claim_answer(answer, certificate_thumbprint);
  // Stored before the configuration, so a failure here leaves the old configuration in place and
  // no new one without its token.
  core_.credential_store()->set(grant.token);

  auto config = std::move(grant.config);
  config.origin = origin;
  // A claim involves no owner's signature, so the functions stay off until `OwnerControl` switches
  // them on.
  config.enabled = false;
  config.suspended = false;
  return commit(std::move(config), "Подключено. Для включения автоподписания нужна УКЭП владельца",
                SigningCode::owner_approval_required);
}

boost::json::object Pairing::commit(SigningConfig config, std::string message, SigningCode code) {
  const auto files = core_.lock_files();
  // The file comes before the memory: if this throws, the running state keeps its old
  // configuration. It also has to precede the move below, which empties `config`.
  core_.write_config(config);
  Generation adopted = 0;
  boost::json::object cache;
  {
    auto state = core_.state();
    state->config = std::move(config);
    // An owner's exchange that started under the previous pairing finds a different number and
    // gives up its result.
    adopted = ++state->generation;
    state->cache.clear();
    cache = state->cache;
  }
  core_.write_cache(cache);
  auto state = core_.state();
  // Another change may have come in during the cache write; its status is then left as it is.
  if (state->generation == adopted) state->set_status(std::move(message), code);
  return core_.status_of(*state);
}

boost::json::object Pairing::preview_app_pairing(const std::string& pairing_token) {
  require_supported_token(pairing_token);
  std::lock_guard sign(core_.sign_lock());
  {
    auto state = core_.state();
    // Tested before any request, and again in `complete_app_pairing`, since the state can change
    // while the user decides.
    if (state->config.paired()) throw SigningError(kAlreadyPaired, SigningCode::already_paired);
  }

  boost::json::object preview;
  const auto record = read_json_object(core_.pairing_path());
  if (record_is_for(record, pairing_token)) {
    // A completion was signed for this token before: show what was signed, ask nobody.
    try {
      const auto* stored = record.if_contains("preview");
      // The stored preview is judged by the current time again, and a record without one is passed
      // on as null.
      preview = check_preview_answer(stored ? *stored : boost::json::value(), core_.now());
    } catch (const SigningError&) {
      // A record that no longer passes would block each new attempt with this token, so it is
      // dropped and the next preview asks the portal.
      remove_file(core_.pairing_path());
      throw;
    }
  } else {
    const auto answer =
        core_.request(core_.signing_origin(), pairing_preview_request(pairing_token), std::nullopt);
    preview = check_preview_answer(answer, core_.now());
  }

  const auto certificate = pairing_certificate(
      core_.signer().certificates(), preview.at("certificateThumbprint").get_string(), core_.now());
  // Remembered only after the certificate was found, so a failed attempt leaves the previous
  // preview in place.
  preview_ = RememberedPreview{pairing_token, preview};

  // The certificate details go into a copy. The remembered preview must stay as checked, because
  // completion checks it again and compares it with the record on disk.
  auto shown = preview;
  shown["certificateSubject"] = certificate.subject;
  shown["certificateValidTo"] = certificate.validTo;
  return shown;
}

boost::json::object Pairing::complete_app_pairing(const std::string& pairing_token) {
  std::lock_guard sign(core_.sign_lock());
  {
    auto state = core_.state();
    // The null test comes first, as the token comparison reads through `preview_`.
    if (!preview_ || preview_->pairing_token != pairing_token || state->config.paired()) {
      throw SigningError(kStartAgain, SigningCode::invalid_pairing);
    }
  }
  // The user may have taken a while to confirm: the preview and the certificate may have expired.
  const auto preview = check_pairing_preview(preview_->preview, core_.now());
  const std::string thumbprint(preview.at("certificateThumbprint").get_string());
  const auto certificate =
      pairing_certificate(core_.signer().certificates(), thumbprint, core_.now());

  const std::string& device_id = core_.device_id();
  boost::json::object completion;
  const auto record = read_json_object(core_.pairing_path());
  const auto* recorded_preview = record.if_contains("preview");
  // The token alone is not enough: if the preview differs from the recorded one, the old signature
  // covers other terms and a new challenge is signed.
  if (record_is_for(record, pairing_token) && recorded_preview && *recorded_preview == preview) {
    completion = stored_completion(record, pairing_token, device_id);
  } else {
    const auto answer = core_.request(
        core_.signing_origin(), pairing_challenge_request(pairing_token, device_id), std::nullopt);
    const auto challenge = check_pairing_challenge(answer, preview, device_id, core_.now());
    const auto signature =
        core_.signer().sign(utf8::to_utf16le(challenge.content), thumbprint, Detached::no);
    completion = pairing_complete_request(pairing_token, device_id, challenge.control_id, signature,
                                          certificate.registrationNumber);
    // From here on a failed completion can be resent without signing again.
    boost::json::object recovery;
    recovery["pairingToken"] = pairing_token;
    recovery["preview"] = preview;
    recovery["completion"] = completion;
    // Must be on disk before the request is sent: if the answer is lost, this record is what
    // allows the same completion to be repeated.
    atomic_json(core_.pairing_path(), recovery);
  }

  // New and recovered completions meet here and go through the same answer check.
  const auto answer = core_.request(core_.signing_origin(), completion, std::nullopt);
  auto grant = check_completion_answer(answer, preview, device_id);
  core_.credential_store()->set(grant.token);

  auto config = std::move(grant.config);
  config.origin = core_.signing_origin();
  // On from the start, unlike in `pair`, because the completion was signed with the certificate
  // named in the preview.
  config.enabled = true;
  config.suspended = false;
  auto result =
      commit(std::move(config), "Подключено. Выбранные функции подтверждены УКЭП владельца",
             SigningCode::ready);
  // Only after the commit: if that throws, the record and the preview both remain and the same
  // token can be tried again.
  remove_file(core_.pairing_path());
  preview_.reset();
  return result;
}

}  // namespace lumivexora::signing
