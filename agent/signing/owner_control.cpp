/*
 * Carries an owner's decision to the portal and adopts it only after the portal has confirmed it.
 * Both public calls meet in `control`, which checks the pairing, takes a copy of the configuration
 * and marks the exchange as in flight. `exchange` then fetches a challenge, signs it, sends the
 * signature back and stores the outcome. The shared generation number joins the two: `control`
 * raises it at the start, and `exchange` adopts nothing if it has moved since.
 */
#include "agent/signing/owner_control.hpp"

#include "agent/signing/credentials/credential_store.hpp"
#include "agent/signing/portal/answer_rules.hpp"
#include "agent/signing/portal/portal_transport.hpp"
#include "agent/signing/signer.hpp"
#include "agent/signing/signing_codes.hpp"
#include "agent/signing/signing_error.hpp"
#include "common/crypto.hpp"
#include "common/iso8601.hpp"
#include "common/utf8.hpp"

namespace lumivexora::signing {
namespace {

constexpr char kChooseOwnerCertificate[] = "Для переключения выберите УКЭП владельца кабинета";
constexpr char kPairFirst[] = "Сначала подключите подпись в кабинете";
constexpr char kOutOfScope[] = "Подключение или настройки изменились. Обновите кабинет";
constexpr char kInFlight[] = "Подтверждение владельца уже выполняется";
constexpr char kBadChallenge[] = "Некорректное подтверждение владельца";
constexpr char kOtherChange[] = "Сервер вернул другие функции или подключение";
constexpr char kChallengeExpired[] = "Запрос подтверждения владельца истёк";
constexpr char kUnconfirmedSwitch[] = "Сервер не подтвердил изменение автоподписания";
constexpr char kUnconfirmedSettings[] = "Сервер не подтвердил выбранные функции";
constexpr char kChangedMeanwhile[] = "Подключение изменилось во время проверки владельца";

// Raises the refusals that share invalid_control; those with a code of their own are thrown
// directly in `control`.
[[noreturn]] void fail(const char* message) {
  throw SigningError(message, SigningCode::invalid_control);
}

// A text member of a peer's object equal to the configuration's text.
bool same_text(const boost::json::object& object, std::string_view name,
               const std::optional<std::string>& expected) {
  const auto* text = text_member(object, name);
  // Both sides must be present: two missing values do not count as equal, unlike in `matches` of
  // the job checks.
  return text && expected && *text == *expected;
}

// An integer member of a peer's object equal to the configuration's integer.
bool same_integer(const boost::json::object& object, std::string_view name,
                  const std::optional<std::int64_t>& expected) {
  const auto value = integer_of(object.if_contains(name));
  // `value` is set by now, so an unset `expected` compares unequal.
  return value && value == expected;
}

// The page's view of the pairing must still be the agent's.
bool in_scope(const boost::json::object& scope, const SigningConfig& config,
              std::string_view device_id) {
  const auto* device = text_member(scope, "deviceId");
  // Catches a page loaded before another change: if it saw revision 4 and the agent is at 5, the
  // request is refused.
  const auto expected = integer_of(scope.if_contains("expectedRevision"));
  return same_integer(scope, "organizationId", config.organizationId) && device &&
         *device == device_id && same_text(scope, "environment", config.environment) && expected &&
         *expected == config.control_revision();
}

// What is still needed of a checked challenge: the id to answer it and the content to sign. Both
// are copies, so they do not depend on the answer's lifetime.
struct ControlChallenge {
  std::string id;
  std::string content;
};

// Checks in rounds, each with its own message: the members and their values, then the echoed
// settings if any were sent, and the expiry last. The echo members are admitted only for a
// settings change, so a plain switch cannot come back with settings attached.
ControlChallenge check_challenge(const boost::json::object& answer, const SigningConfig& config,
                                 bool enabled, std::string_view owner_thumbprint,
                                 const std::optional<Settings>& settings,
                                 std::string_view device_id, double now) {
  // A missing expiry is reported as an expired challenge, below.
  const bool members_ok =
      settings ? has_members(answer,
                             {"id", "organizationId", "environment", "certificateThumbprint",
                              "enabled", "encoding", "content", "sha256"},
                             {"expiresAt", "settings", "deviceId", "expectedRevision"})
               : has_members(answer,
                             {"id", "organizationId", "environment", "certificateThumbprint",
                              "enabled", "encoding", "content", "sha256"},
                             {"expiresAt"});
  if (!members_ok) fail(kBadChallenge);
  const auto* thumbprint = text_member(answer, "certificateThumbprint");
  // Used below without a null test, because has_members has already required "enabled".
  const auto* requested = answer.if_contains("enabled");
  const auto* encoding = text_member(answer, "encoding");
  const auto* content = text_member(answer, "content");
  const auto* id = text_member(answer, "id");
  const auto* sha256 = text_member(answer, "sha256");
  // Each text pointer is tested before it is dereferenced, so the order of these operands matters.
  // The hash covers the UTF-8 content as received, not the UTF-16LE form that is signed.
  if (!same_integer(answer, "organizationId", config.organizationId) ||
      !same_text(answer, "environment", config.environment) || !thumbprint ||
      *thumbprint != owner_thumbprint || !requested->is_bool() ||
      requested->get_bool() != enabled || !encoding || *encoding != "utf16le" || !content ||
      !is_challenge_text(*content) || !id || !is_uuid_text(*id, HexCase::lower) || !sha256 ||
      *sha256 != crypto::sha256_hex(std::string_view(*content))) {
    fail(kBadChallenge);
  }
  if (settings) {
    const auto* device = text_member(answer, "deviceId");
    const auto* echoed = answer.if_contains("settings");
    // Stays empty when the answer has no settings, which then fails the comparison below.
    std::optional<Settings> echoed_settings;
    try {
      if (echoed) echoed_settings = validate_settings(*echoed);
    } catch (const SigningError&) {
      // Replaces the error of validate_settings, because here the portal's echo is at fault, not
      // the owner's input.
      fail(kOtherChange);
    }
    if (!echoed_settings || *echoed_settings != *settings || !device || *device != device_id ||
        integer_of(answer.if_contains("expectedRevision")) != config.control_revision()) {
      fail(kOtherChange);
    }
  }
  const auto* expires = text_member(answer, "expiresAt");
  const auto expiry =
      expires ? iso8601::parse(*expires, iso8601::MissingZone::reject) : std::nullopt;
  // A challenge that ends exactly at `now` has expired, as has one whose time lacks a zone.
  if (!expiry || *expiry <= now) fail(kChallengeExpired);
  return {std::string(*id), std::string(*content)};
}

// The control revision the portal confirmed.
std::int64_t check_confirmation(const boost::json::object& answer, bool enabled,
                                std::int64_t stored, const std::optional<Settings>& settings) {
  // has_members lets "settings" through in either case, so an echo nobody asked for is refused
  // separately.
  if (!has_members(answer, {"ok", "signingEnabled", "controlRevision"}, {"settings"}) ||
      (!settings && answer.contains("settings"))) {
    fail(kUnconfirmedSwitch);
  }
  const auto* ok = answer.if_contains("ok");
  const auto* signing_enabled = answer.if_contains("signingEnabled");
  const auto revision = integer_of(answer.if_contains("controlRevision"));
  // The revision must grow: with 7 stored, 7 is refused, while 8 or 9 is enough for a plain
  // switch.
  if (!ok->is_bool() || !ok->get_bool() || !signing_enabled->is_bool() ||
      signing_enabled->get_bool() != enabled || !revision || *revision <= stored) {
    fail(kUnconfirmedSwitch);
  }
  if (settings) {
    const auto* echoed = answer.if_contains("settings");
    std::optional<Settings> echoed_settings;
    try {
      if (echoed) echoed_settings = validate_settings(*echoed);
    } catch (const SigningError&) {
      fail(kUnconfirmedSettings);
    }
    // A settings change was sent against the stored revision, so it must be the very next one:
    // with 7 stored, only 8 passes.
    if (!echoed_settings || *echoed_settings != *settings || *revision != stored + 1) {
      fail(kUnconfirmedSettings);
    }
  }
  return *revision;
}

}  // namespace

boost::json::object OwnerControl::set_enabled(bool enabled, const std::string& owner_thumbprint) {
  // No page view comes with a plain switch, so the null scope skips the `in_scope` test.
  return control(enabled, owner_thumbprint, std::nullopt, nullptr);
}

boost::json::object OwnerControl::update_settings(const boost::json::object& body) {
  const auto* requested = body.if_contains("settings");
  // An absent member is passed on as null. An exception here leaves before any shared state has
  // changed.
  const auto settings = validate_settings(requested ? *requested : boost::json::value());
  const auto* thumbprint = text_member(body, "certificateThumbprint");
  // The on or off state follows from the chosen functions. A missing thumbprint becomes "", which
  // is left for `control` to judge.
  return control(settings.any_function(), thumbprint ? std::string(*thumbprint) : "", settings,
                 &body);
}

boost::json::object OwnerControl::control(bool enabled, const std::string& owner_thumbprint,
                                          const std::optional<Settings>& settings,
                                          const boost::json::object* scope) {
  if (!is_thumbprint(owner_thumbprint)) {
    throw SigningError(kChooseOwnerCertificate, SigningCode::owner_approval_required);
  }
  SigningConfig config;
  Generation generation = 0;
  {
    auto state = core_.state();
    if (!state->config.paired()) throw SigningError(kPairFirst, SigningCode::not_configured);
    if (scope && !in_scope(*scope, state->config, core_.device_id())) fail(kOutOfScope);
    if (state->control_in_flight) throw SigningError(kInFlight, SigningCode::control_in_flight);
    // A snapshot, so the requests and the signing work from one unchanging configuration.
    config = state->config;
    // Set only after the checks that can throw, so a refused call does not touch the flag of an
    // exchange already running.
    state->control_in_flight = true;
    // Voids a poll already under way: its answer predates the owner's decision.
    generation = ++state->generation;
  }
  // Has to run on success and on failure alike: a flag left set would make later calls fail with
  // control_in_flight. It is cleared before the wake, so the woken loop finds it down.
  const auto finish = [this] {
    core_.state()->control_in_flight = false;
    core_.events().wake();
  };
  try {
    auto result = exchange(enabled, owner_thumbprint, settings, config, generation);
    finish();
    return result;
  } catch (...) {
    finish();
    throw;
  }
}

boost::json::object OwnerControl::exchange(bool enabled, const std::string& owner_thumbprint,
                                           const std::optional<Settings>& settings,
                                           const SigningConfig& config, Generation generation) {
  const auto token = core_.device_token();
  // The revision from the snapshot is both sent with a settings change and used to judge the
  // confirmation.
  const auto stored = config.control_revision();
  std::int64_t revision = 0;
  {
    // One exchange, one CryptoPro use at a time; polls skip their work meanwhile.
    std::lock_guard sign(core_.sign_lock());
    const std::string origin = config.origin.value_or("");

    std::optional<ControlSettingsChange> change;
    if (settings) change = ControlSettingsChange{settings->to_json(), stored};
    const auto answer =
        core_.request(origin, begin_control_request(enabled, owner_thumbprint, change), token);
    const auto challenge = check_challenge(answer, config, enabled, owner_thumbprint, settings,
                                           core_.device_id(), core_.now());

    core_.state()->set_status("Проверяем УКЭП владельца", SigningCode::owner_verification);
    // UTF-16LE matches the encoding that `check_challenge` insisted on.
    const auto signature =
        core_.signer().sign(utf8::to_utf16le(challenge.content), owner_thumbprint, Detached::no);
    const auto confirmation =
        core_.request(origin, complete_control_request(challenge.id, signature), token);
    revision = check_confirmation(confirmation, enabled, stored, settings);
  }

  // Taken after the sign lock is released, and held until return so that the state change and both
  // file writes stay together.
  const auto files = core_.lock_files();
  Generation adopted = 0;
  SigningConfig adopted_config;
  boost::json::object cache;
  {
    auto state = core_.state();
    // Another change, such as a new pairing, raised the number meanwhile: if this exchange began
    // at 5 and the state is at 6, nothing is stored.
    if (state->generation != generation) fail(kChangedMeanwhile);
    state->config.enabled = enabled;
    state->config.signingEnabled = enabled;
    state->config.suspended = false;
    state->config.controlRevision = revision;
    if (settings) state->config.apply(*settings);
    // Answers cached under the old configuration must not outlive it.
    state->cache.clear();
    // Raised a second time so that work begun during the exchange does not pass for current. The
    // number also marks this change for the status check below.
    adopted = ++state->generation;
    adopted_config = state->config;
    cache = state->cache;
  }
  core_.write_cache(cache);
  core_.write_config(adopted_config);
  auto state = core_.state();
  // A later change may have arrived while the files were written. If so, its status is kept, and
  // the returned object describes that newer state.
  if (state->generation == adopted) {
    if (enabled) {
      state->set_status("Разрешённые функции включены", SigningCode::ready);
    } else {
      state->set_status("Функции агента выключены владельцем", SigningCode::paused);
    }
  }
  return core_.status_of(*state);
}

}  // namespace lumivexora::signing
