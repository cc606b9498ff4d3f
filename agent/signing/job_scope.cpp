/*
 * Turns an untyped portal job into bytes for the signer, or throws. `validate_job` checks from the
 * outside in: shape and UTF-8 first, then the pairing values, size, hash and expiry, and last the
 * rules of the job's kind. Authorisation challenges leave as UTF-16LE, while a withdrawal document
 * is parsed and matched member by member before its original text is returned. The helpers only
 * answer yes or no; the choice of message and code stays with `validate_job`.
 */
#include "agent/signing/job_scope.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string_view>

#include "agent/signing/portal/answer_rules.hpp"
#include "agent/signing/signing_codes.hpp"
#include "agent/signing/signing_error.hpp"
#include "common/crypto.hpp"
#include "common/iso8601.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"

namespace lumivexora::signing {
namespace {

// Exactly 1048576 bytes (1024 * 1024) still pass; one byte more is refused before the content is
// hashed or parsed.
constexpr size_t kMaxContentBytes = 1048576;
constexpr size_t kMaxProducts = 100;
// Compared with utf8::length, not the byte size. Both bounds are allowed: 20 and 256 pass, 19 and
// 257 do not.
constexpr size_t kMinCisCharacters = 20;
constexpr size_t kMaxCisCharacters = 256;
// Documents carry the date in Moscow time, which has had no daylight saving since 2014.
constexpr int kDocumentUtcOffset = 3 * 3600;

constexpr char kOutsideScenario[] = "Документ выходит за разрешённый сценарий вывода FBS";

// One name outside this list refuses the whole document, so an unknown member cannot be signed
// unnoticed. Listing a name does not make it required. Keep the array size equal to the number of
// names: a spare slot would be an empty name and admit a member called "".
constexpr std::array<std::string_view, 10> kDocumentMembers = {"inn",
                                                               "kpp",
                                                               "action",
                                                               "fias_id",
                                                               "products",
                                                               "action_date",
                                                               "document_date",
                                                               "document_type",
                                                               "document_number",
                                                               "primary_document_custom_name"};

[[noreturn]] void refuse(const char* message) {
  throw SigningError(message, SigningCode::invalid_job);
}

// A member's value; an absent member reads as null.
const boost::json::value& member(const boost::json::object& o, std::string_view name) {
  // Static because a reference is returned, so the null must outlive the call.
  static const boost::json::value null_value;
  const auto* v = o.if_contains(name);
  return v ? *v : null_value;
}

// False for anything but a string, so an absent member does not equal even "".
bool is_text(const boost::json::value& v, std::string_view expected) {
  return v.is_string() && v.get_string() == expected;
}

// A peer's value against the configuration's: equal, or both absent (null).
bool matches(const boost::json::value& v, const std::optional<std::string>& expected) {
  return expected ? is_text(v, *expected) : v.is_null();
}
bool matches(const boost::json::value& v, const std::optional<std::int64_t>& expected) {
  return expected ? v.is_int64() && v.get_int64() == *expected : v.is_null();
}

// A JSON integer (no fraction or exponent, not a boolean) greater than zero.
bool is_positive_integer(const boost::json::value& v) {
  // Boost.JSON holds large integers above the int64 range as uint64, so both kinds are tested.
  return (v.is_int64() && v.get_int64() > 0) || (v.is_uint64() && v.get_uint64() > 0);
}

bool products_in_scope(const boost::json::value& value) {
  const auto* products = value.if_array();
  if (!products || products->empty() || products->size() > kMaxProducts) return false;
  // Holds views into the strings of `value`, which stays alive and unchanged throughout the loop.
  std::set<std::string_view> seen;
  for (const auto& entry : *products) {
    const auto* product = entry.if_object();
    // Size two plus both names means exactly these members, so the at() calls below find what they
    // ask for.
    if (!product || product->size() != 2 || !product->contains("cis") ||
        !product->contains("product_cost")) {
      return false;
    }
    const auto* cis = product->at("cis").if_string();
    if (!cis) return false;
    const size_t length = utf8::length(*cis);
    if (length < kMinCisCharacters || length > kMaxCisCharacters) return false;
    if (!is_positive_integer(product->at("product_cost"))) return false;
    // insert reports false for a cis already seen, so one repeated code refuses the whole
    // document.
    if (!seen.insert(std::string_view(*cis)).second) return false;
  }
  return true;
}

bool document_in_scope(std::string_view content, const SigningConfig& config, double now) {
  boost::json::value parsed;
  try {
    parsed = json::parse(content);
  } catch (const json::ParseError&) {
    return false;
  }
  const auto* document = parsed.if_object();
  if (!document) return false;
  for (const auto& m : *document) {
    const auto name = std::string_view(m.key());
    if (std::find(kDocumentMembers.begin(), kDocumentMembers.end(), name) ==
        kDocumentMembers.end()) {
      return false;
    }
  }
  if (!matches(member(*document, "inn"), config.inn)) return false;
  if (!is_text(member(*document, "action"), "DISTANCE")) return false;
  // At 22:30 UTC on 31 December it is 01:30 on 1 January at UTC+3, so the document must carry 1
  // January.
  if (!is_text(member(*document, "action_date"), iso8601::format_date(now, kDocumentUtcOffset))) {
    return false;
  }
  const auto& fias_id = member(*document, "fias_id");
  if (!is_filled(fias_id)) return false;
  if (config.autoPrepareFbs.value_or(false)) {
    // Pinned to the chosen place: its FIAS id, and its KPP or none ("").
    const auto place = text_of(config.fiasId);
    if (!place || !is_text(fias_id, *place)) return false;
    const auto* document_kpp = document->if_contains("kpp");
    // Two levels of optional: an unset kpp and one set to nothing both become "".
    const std::string expected_kpp = config.kpp && *config.kpp ? **config.kpp : "";
    // With "" expected, an absent kpp or "" passes. With a configured kpp, the member must be
    // present and equal. An explicit null fails in both cases.
    if (document_kpp ? !is_text(*document_kpp, expected_kpp) : !expected_kpp.empty()) return false;
  }
  return products_in_scope(member(*document, "products"));
}

}  // namespace

SignableJob validate_job(const boost::json::value& job_value, const SigningConfig& config,
                         double now) {
  const auto* job = job_value.if_object();
  // UTF-8 is checked first because the character counts and the UTF-16 conversion further down
  // work on this text.
  if (!job || !member(*job, "content").is_string() ||
      !utf8::is_valid(member(*job, "content").get_string())) {
    refuse("Сервер вернул некорректное задание");
  }
  if (!matches(member(*job, "organizationId"), config.organizationId) ||
      !matches(member(*job, "environment"), config.environment)) {
    refuse("Задание относится к другой организации или контуру");
  }
  if (!matches(member(*job, "certificateThumbprint"), config.certificateThumbprint)) {
    refuse("Сертификат задания не совпадает с выбранным");
  }
  // A view into `job_value`, so the text hashed is the very text later parsed and returned.
  const std::string_view content = member(*job, "content").get_string();
  if (content.empty() || content.size() > kMaxContentBytes) {
    refuse("Недопустимый размер задания");
  }
  if (!is_text(member(*job, "sha256"), crypto::sha256_hex(content))) {
    refuse("Содержимое задания изменилось");
  }
  const auto& expires_at = member(*job, "expiresAt");
  const auto expiry = expires_at.is_string()
                          ? iso8601::parse(expires_at.get_string(), iso8601::MissingZone::reject)
                          : std::nullopt;
  // The end moment itself is too late: an expiry of 1000 with `now` at 1000 is expired.
  if (!expiry || *expiry <= now) throw SigningError("Срок задания истёк", SigningCode::job_expired);

  const auto& kind = member(*job, "kind");
  const bool true_api = is_text(kind, "true_api_auth");
  if (true_api || is_text(kind, "suz_auth")) {
    // Each authorisation kind has its own switch, and an unset switch counts as off.
    const auto& allowed = true_api ? config.renewTrueApi : config.renewSuz;
    if (!allowed.value_or(false) || !is_challenge_text(content) ||
        !is_text(member(*job, "encoding"), "utf16le")) {
      refuse("Этот вид авторизации не разрешён");
    }
    // The hash above covers the UTF-8 text; the signature will cover these converted bytes.
    return {utf8::to_utf16le(content), Detached::no};
  }
  // Any other kind, a missing one included, ends here.
  if (!is_text(kind, "fbs_withdrawal") || !config.autoSign.value_or(false) ||
      !is_text(member(*job, "encoding"), "utf8")) {
    refuse("Этот вид документа не разрешён");
  }
  if (!document_in_scope(content, config, now)) refuse(kOutsideScenario);
  // The original text is returned, not the parsed document written out again, which could differ
  // in spacing or member order.
  return {std::string(content), Detached::yes};
}

}  // namespace lumivexora::signing
