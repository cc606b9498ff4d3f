/*
 * Turns the portal's pairing answers into values the agent may act on, or throws at the first rule
 * that fails. App pairing goes through three checks: the preview, the challenge, which must repeat
 * that preview, and the completion, whose configuration must match it again. Browser pairing has
 * only the claim check. Nothing is stored here: the caller carries the checked preview from step
 * to step, and the later checks rely on it having its eight members as received.
 */
#include "agent/signing/portal/pairing_checks.hpp"

#include <algorithm>

#include "agent/signing/cryptopro_time.hpp"
#include "agent/signing/portal/answer_rules.hpp"
#include "agent/signing/settings.hpp"
#include "agent/signing/signing_codes.hpp"
#include "agent/signing/signing_error.hpp"
#include "common/crypto.hpp"
#include "common/iso8601.hpp"

namespace lumivexora::signing {
namespace {

constexpr char kBadPreview[] = "Подключение истекло или содержит неверные данные";
constexpr char kBadExpiry[] = "Срок подключения повреждён";
constexpr char kNoFunctions[] = "В подключении не выбраны функции агента";
constexpr char kChallengeMismatch[] = "Подтверждение не совпадает с выбранными функциями";
constexpr char kClaimRefused[] = "Сервер не подтвердил подключение";
constexpr char kOtherCertificate[] = "Сервер вернул другой сертификат";
constexpr char kBindingRefused[] = "Сервер не подтвердил выбранную привязку";
constexpr char kCertificateMissing[] =
    "Выбранная в кабинете УКЭП недоступна. Подключите её носитель";
constexpr char kCertificateExpired[] = "Срок выбранной УКЭП истёк или не определён";

// Being [[noreturn]], it lets the checks below dereference a pointer or optional right after the
// `if` that tested it.
[[noreturn]] void fail(const char* message, SigningCode code = SigningCode::invalid_pairing) {
  throw SigningError(message, code);
}

// True for empty text as well; is_inn tests the length first.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_environment(const boost::json::value* value) {
  return value && value->is_string() &&
         (value->get_string() == "sandbox" || value->get_string() == "production");
}

bool is_inn(const boost::json::value* value) {
  if (!value || !value->is_string()) return false;
  const std::string_view inn = value->get_string();
  return (inn.size() == 10 || inn.size() == 12) && all_digits(inn);
}

bool is_challenge_content(const boost::json::value* value) {
  return value && value->is_string() && is_challenge_text(value->get_string());
}

// A member missing from both objects counts as a difference, not as a match.
bool same_value(const boost::json::object& a, const boost::json::object& b, std::string_view name) {
  const auto* left = a.if_contains(name);
  const auto* right = b.if_contains(name);
  return left && right && *left == *right;
}

// CryptoPro's own notation is tried first, then ISO 8601. Here a time without a zone is UTC, while
// pairing_expiry takes one as local time.
std::optional<double> certificate_expiry(std::string_view valid_to) {
  if (auto time = parse_cryptopro_time(valid_to)) return time;
  return iso8601::parse(valid_to, iso8601::MissingZone::utc);
}

}  // namespace

double pairing_expiry(const boost::json::value* value) {
  if (!value || !value->is_string()) fail(kBadExpiry);
  const auto time = iso8601::parse(value->get_string(), iso8601::MissingZone::local_time);
  if (!time) fail(kBadExpiry);
  return *time;
}

boost::json::object check_pairing_preview(const boost::json::value& answer, double now) {
  const auto* preview = answer.if_object();
  if (!preview) fail(kBadPreview);
  const auto* id = text_member(*preview, "id");
  const auto organization = integer_of(preview->if_contains("organizationId"));
  if (!id || !is_uuid_text(*id, HexCase::any) || !organization || *organization <= 0 ||
      !is_environment(preview->if_contains("environment"))) {
    fail(kBadPreview);
  }
  const auto* thumbprint = text_member(*preview, "certificateThumbprint");
  if (!is_inn(preview->if_contains("inn")) || !text_member(*preview, "organizationName") ||
      !thumbprint || !is_thumbprint(*thumbprint)) {
    fail(kBadPreview);
  }
  // An expiry equal to `now` already counts as expired.
  if (pairing_expiry(preview->if_contains("expiresAt")) <= now) fail(kBadPreview);

  // An absent member is handed on as JSON null, so the settings rules decide about it like any
  // other value.
  const auto* settings = preview->if_contains("settings");
  if (!validate_settings(settings ? *settings : boost::json::value()).any_function()) {
    fail(kNoFunctions);
  }

  boost::json::object out;
  // The settings are copied as received, not in their validated form, because
  // check_pairing_challenge later compares whole previews for equality.
  for (const auto name : PREVIEW_MEMBERS) out[name] = preview->at(name);
  return out;
}

boost::json::object check_preview_answer(const boost::json::value& answer, double now) {
  auto preview = check_pairing_preview(answer, now);
  // The copy has eight members, so a ninth in the answer makes the sizes differ. as_object()
  // cannot fail here: the check above has accepted the answer as an object.
  if (answer.as_object().size() != preview.size()) fail(kBadPreview);
  return preview;
}

Certificate pairing_certificate(const std::vector<Certificate>& certificates,
                                std::string_view thumbprint, double now) {
  // The thumbprint is compared character by character, so its letter case matters.
  const auto found = std::find_if(certificates.begin(), certificates.end(),
                                  [&](const Certificate& c) { return c.thumbprint == thumbprint; });
  if (found == certificates.end()) fail(kCertificateMissing, SigningCode::key_unavailable);
  const auto expiry = certificate_expiry(found->validTo);
  // An end date that cannot be read is treated like one that has passed.
  if (!expiry || *expiry <= now) fail(kCertificateExpired, SigningCode::key_unavailable);
  return *found;
}

PairingChallenge check_pairing_challenge(const boost::json::value& answer,
                                         const boost::json::object& preview,
                                         std::string_view device_id, double now) {
  // Tests the expiry again, so a pairing that ran out after its preview was shown fails here with
  // the preview's message.
  const auto challenged = check_pairing_preview(answer, now);
  const auto& object = answer.as_object();
  if (challenged != preview) fail(kChallengeMismatch);
  // Eight preview members and five more make 13. The size alone does not say which five; the
  // lookups below do, and together they leave no room for an unknown member.
  if (object.size() != challenged.size() + 5) fail(kChallengeMismatch);

  const auto* device = text_member(object, "deviceId");
  const auto* encoding = text_member(object, "encoding");
  const auto* control_id = text_member(object, "controlId");
  const auto* content = object.if_contains("content");
  const auto* sha256 = text_member(object, "sha256");
  // Order matters: is_challenge_content has to accept `content` before the last test reads it. The
  // hash covers the UTF-8 bytes as received, not the UTF-16LE form that gets signed.
  if (!device || *device != device_id || !encoding || *encoding != "utf16le" || !control_id ||
      !is_uuid_text(*control_id, HexCase::any) || !is_challenge_content(content) || !sha256 ||
      *sha256 != crypto::sha256_hex(std::string_view(content->get_string()))) {
    fail(kChallengeMismatch);
  }
  return {std::string(*control_id), std::string(content->get_string())};
}

PairingGrant check_claim_answer(const boost::json::value& answer, std::string_view thumbprint) {
  const auto* object = answer.if_object();
  // The member test comes before at("config"), which would throw a Boost.JSON error for a missing
  // member.
  if (!object || !has_members(*object, {"token", "config"})) fail(kClaimRefused);
  const auto* token = text_member(*object, "token");
  const auto* config = object->at("config").if_object();
  if (!token || !is_token(*token) || !config) fail(kClaimRefused);
  // A configuration without an organisation would leave the agent unpaired after a pairing
  // reported as done.
  const auto organization = integer_of(config->if_contains("organizationId"));
  if (!organization || *organization <= 0) fail(kClaimRefused);
  const auto* certificate = config->if_contains("certificateThumbprint");
  if (!certificate || !certificate->is_string() || certificate->get_string() != thumbprint) {
    fail(kOtherCertificate);
  }
  return {std::string(*token), SigningConfig::from_json(*config)};
}

PairingGrant check_completion_answer(const boost::json::value& answer,
                                     const boost::json::object& preview,
                                     std::string_view device_id) {
  const auto* object = answer.if_object();
  if (!object || !has_members(*object, {"token", "config"})) fail(kBindingRefused);
  const auto* token = text_member(*object, "token");
  const auto* config = object->at("config").if_object();
  if (!token || !is_token(*token) || !config) fail(kBindingRefused);
  for (const auto name : {"id", "organizationId", "environment", "certificateThumbprint"}) {
    if (!same_value(*config, preview, name)) fail(kBindingRefused);
  }
  auto granted = SigningConfig::from_json(*config);
  const auto* device = text_member(*config, "deviceId");
  // The preview holds its settings as received, so they are validated before being compared with
  // those of the parsed configuration.
  if (!device || *device != device_id || granted.controlRevision != 1 ||
      granted.signingEnabled != true || granted.enabled != true ||
      granted.settings() != validate_settings(preview.at("settings"))) {
    fail(kBindingRefused);
  }
  return {std::string(*token), std::move(granted)};
}

}  // namespace lumivexora::signing
