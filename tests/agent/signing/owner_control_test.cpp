/*
 * Drives SigningService through the exchange by which an owner switches the agent or changes its
 * settings, against a fake portal, signer and credential store. The service asks for a challenge
 * with begin_control, checks it, signs it with the owner's certificate, returns the signature with
 * complete_control and changes the configuration only after a valid confirmation. The tests script
 * both answers before the call, then read the recorded requests, the configuration file and the
 * status. Parameterised suites spoil the input, the challenge or the confirmation, to show how far
 * an exchange gets and what it leaves behind. The last tests cover overlapping work and a missing
 * device token.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <functional>
#include <future>

#include "agent/signing/portal/answer_rules.hpp"
#include "agent/signing/signing_error.hpp"
#include "agent/signing/signing_files.hpp"
#include "agent/signing/signing_service.hpp"
#include "common/crypto.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"
#include "tests/support/signing_harness.hpp"
#include "tests/support/test_environment.hpp"

namespace lumivexora::signing {
namespace {

using test::SigningHarness;

// Lower case matters: the same id in capitals is one of the refused challenges.
constexpr char kControlId[] = "3f2e1d0c-4b5a-4c6d-8e7f-9a0b1c2d3e4f";
// Cyrillic text has different bytes in UTF-8 and UTF-16, so the signer assertions can tell which
// form was signed.
constexpr char kContent[] = "Владелец разрешает агенту: автоподпись";
constexpr char kBadChallenge[] = "Некорректное подтверждение владельца";
// Used when the settings, device or expected revision in a challenge differ from what was asked;
// the members common to both kinds of exchange use the message above.
constexpr char kOtherChange[] = "Сервер вернул другие функции или подключение";
constexpr char kExpired[] = "Запрос подтверждения владельца истёк";
// A bad confirmation is reported by the kind of exchange: this message for a plain switch, the
// next one for a settings change.
constexpr char kUnconfirmedSwitch[] = "Сервер не подтвердил изменение автоподписания";
constexpr char kUnconfirmedSettings[] = "Сервер не подтвердил выбранные функции";

using test::signing_error_of;

// The settings the owner chooses in the tests' settings changes, as the page sends them.
boost::json::object chosen_settings() {
  return json::parse(R"({"autoSign":true,"renewTrueApi":false,"renewSuz":true,)"
                     R"("autoPrepareFbs":true,"fiasId":" A1B2C3D4-0000-4000-8000-000000000001 ",)"
                     R"("kpp":""})")
      .as_object();
}

// The same settings after validation.
boost::json::object normalised_settings() {
  // Assigning to members that already exist keeps their place, which matters where requests are
  // compared as text.
  auto settings = chosen_settings();
  // The surrounding spaces are removed, but the capital letters stay.
  settings["fiasId"] = "A1B2C3D4-0000-4000-8000-000000000001";
  // Empty text is stored as null, so "no kpp" has a single form.
  settings["kpp"] = nullptr;
  return settings;
}

// Besides the settings, the page sends back the connection it was showing. These values must agree
// with the stored configuration, or the change is refused before the portal is asked.
boost::json::object settings_body() {
  boost::json::object body;
  body["settings"] = chosen_settings();
  body["certificateThumbprint"] = test::kOwnerThumbprint;
  body["organizationId"] = 42;
  body["deviceId"] = test::kDeviceId;
  body["environment"] = "sandbox";
  body["expectedRevision"] = 3;
  return body;
}

// The set of members depends on the kind of exchange: settings, deviceId and expectedRevision
// belong to a settings change, and a plain switch that receives settings is refused.
boost::json::object challenge(bool enabled, bool with_settings) {
  boost::json::object answer;
  answer["id"] = kControlId;
  answer["organizationId"] = 42;
  answer["environment"] = "sandbox";
  answer["certificateThumbprint"] = test::kOwnerThumbprint;
  answer["enabled"] = enabled;
  answer["encoding"] = "utf16le";
  answer["content"] = kContent;
  // Computed over the UTF-8 text, although the bytes that get signed are UTF-16.
  answer["sha256"] = crypto::sha256_hex(std::string_view(kContent));
  answer["expiresAt"] = test::kLater;
  if (with_settings) {
    answer["settings"] = normalised_settings();
    answer["deviceId"] = test::kDeviceId;
    answer["expectedRevision"] = 3;
  }
  return answer;
}

// The revision has to move on from the stored 3, so the successful exchanges use 4. The settings
// are echoed only for a settings change.
boost::json::object confirmation(bool enabled, std::int64_t revision, bool with_settings) {
  boost::json::object answer{
      {"ok", true}, {"signingEnabled", enabled}, {"controlRevision", revision}};
  if (with_settings) answer["settings"] = normalised_settings();
  return answer;
}

class OwnerControlTest : public ::testing::Test {
 protected:
  // Scripts a complete, acceptable exchange. The enabled argument must match what the test then
  // asks for, because both answers are checked against the request.
  void script(bool enabled, bool with_settings) {
    h.portal->answer("begin_control", boost::json::serialize(challenge(enabled, with_settings)));
    h.portal->answer("complete_control",
                     boost::json::serialize(confirmation(enabled, 4, with_settings)));
  }

  SigningHarness h;
};

// Follows one switch-off from the request to the next poll. A cached signature is written first,
// so that the empty cache at the end shows the switch removed it.
TEST_F(OwnerControlTest, SwitchOff_CommittedPausedAndPollFollows) {
  // Arrange: the loop runs; the portal's poll reports what the configuration holds.
  atomic_json(h.scratch / SIGNATURES_FILE,
              boost::json::object{{"7d1f8a52-3c4b-4e5f-9a6b-1c2d3e4f5a6b",
                                   {{"sha256", std::string(64, '0')}, {"signature", "c2ln"}}}});
  // Reads the file at the moment of the poll, so the portal agrees with whatever has been
  // committed: revision 3 before the switch and 4 after it. A fixed answer would contradict one of
  // them.
  h.portal->on("poll", [this](const test::PortalCall&) {
    const auto config = h.config_file();
    return boost::json::object{{"controlRevision", config.at("controlRevision")},
                               {"signingEnabled", config.at("signingEnabled")}};
  });
  script(false, false);
  h.service().start();
  // Waits until the loop has finished its first round and is idle, so the switch does not overlap
  // a poll and the count at the end is exact.
  ASSERT_TRUE(h.waiter->await_waits(1));

  // Act
  const auto status = h.service().set_enabled(false, test::kOwnerThumbprint);
  // A second wait means the loop has gone through another round after the switch.
  ASSERT_TRUE(h.waiter->await_waits(2));

  // Assert
  EXPECT_EQ(status.at("code"), "paused");
  EXPECT_EQ(status.at("message"), "Функции агента выключены владельцем");
  const auto begins = h.portal->calls("begin_control");
  ASSERT_EQ(begins.size(), 1u);
  // Comparing the whole text fixes the member names, their order and the absence of anything
  // extra.
  EXPECT_EQ(json::to_text(begins[0].request),
            R"({"action":"begin_control","enabled":false,"certificateThumbprint":")" +
                std::string(test::kOwnerThumbprint) + R"("})");
  EXPECT_EQ(begins[0].token, test::kDeviceToken);
  const auto signs = h.signer->sign_calls();
  ASSERT_EQ(signs.size(), 1u);
  // The signer receives the challenge as UTF-16LE and signs it attached, with the owner's
  // certificate.
  EXPECT_EQ(signs[0].content, utf8::to_utf16le(kContent));
  EXPECT_EQ(signs[0].thumbprint, test::kOwnerThumbprint);
  EXPECT_EQ(signs[0].detached, Detached::no);
  const auto completes = h.portal->calls("complete_control");
  ASSERT_EQ(completes.size(), 1u);
  // The expected signature is computed from the same bytes, so a match shows that the signer's
  // result was passed on for this control id.
  EXPECT_EQ(json::to_text(completes[0].request),
            R"({"action":"complete_control","controlId":")" + std::string(kControlId) +
                R"(","signature":")" + test::FakeSigner::signature_of(utf8::to_utf16le(kContent)) +
                R"("})");
  const auto config = h.config_file();
  // The local flag and the portal's flag both go off, and the revision is the one from the
  // confirmation.
  EXPECT_EQ(config.at("enabled"), false);
  EXPECT_EQ(config.at("signingEnabled"), false);
  EXPECT_EQ(config.at("controlRevision"), 4);
  EXPECT_EQ(h.cache_file(), boost::json::object{});
  // One poll from before the switch and one from after it.
  EXPECT_EQ(h.portal->calls("poll").size(), 2u);
}

TEST_F(OwnerControlTest, SwitchOnWhileSuspended_SuspensionLifted) {
  // Arrange
  auto config = test::paired_config();
  // Written before the service is first requested, so it starts out switched off and suspended.
  config["enabled"] = false;
  config["suspended"] = true;
  atomic_json(h.scratch / SIGNING_CONFIG_FILE, config);
  script(true, false);

  // Act
  const auto status = h.service().set_enabled(true, test::kOwnerThumbprint);

  // Assert
  EXPECT_EQ(status.at("code"), "ready");
  EXPECT_EQ(status.at("message"), "Разрешённые функции включены");
  EXPECT_EQ(status.at("enabled"), true);
  // The confirmation has no suspended member; the owner's switch-on clears the flag locally.
  EXPECT_EQ(h.config_file().at("suspended"), false);
}

// The page sends the place with spaces and kpp as empty text, while the portal must receive the
// cleaned form. The challenge and the confirmation echo that form, so the exchange passes only if
// the service compares against it.
TEST_F(OwnerControlTest, SettingsChange_SentNormalisedAndMergedOnConfirmation) {
  // Arrange
  script(true, true);

  // Act
  const auto status = h.service().update_settings(settings_body());

  // Assert
  const auto begins = h.portal->calls("begin_control");
  ASSERT_EQ(begins.size(), 1u);
  // Organisation, device and environment from the page are not forwarded; they serve the local
  // check. The expected revision is sent on.
  EXPECT_EQ(json::to_text(begins[0].request),
            R"({"action":"begin_control","enabled":true,"certificateThumbprint":")" +
                std::string(test::kOwnerThumbprint) + R"(","settings":)" +
                json::to_text(normalised_settings()) + R"(,"expectedRevision":3})");
  EXPECT_EQ(status.at("code"), "ready");
  // The status already reflects the merged settings, including the function that was left off.
  EXPECT_EQ(status.at("renewTrueApi"), false);
  EXPECT_EQ(status.at("autoPrepareFbs"), true);
  EXPECT_EQ(status.at("fiasId"), "A1B2C3D4-0000-4000-8000-000000000001");
  EXPECT_EQ(status.at("kpp"), nullptr);
  EXPECT_EQ(status.at("controlRevision"), 4);
}

// The page sends no enabled flag with its settings. It is worked out from them, and with no
// function chosen the request asks for a switch-off.
TEST_F(OwnerControlTest, SettingsWithoutFunction_AskToSwitchOff) {
  // Arrange
  auto body = settings_body();
  body["settings"] = json::parse(R"({"autoSign":false,"renewTrueApi":false,"renewSuz":false,)"
                                 R"("autoPrepareFbs":false,"fiasId":null,"kpp":null})");
  // The request is recorded before the connection fails, so the test can examine it without
  // scripting a challenge.
  h.portal->unreachable("begin_control");

  // Act
  EXPECT_THROW(h.service().update_settings(body), PortalTransportError);

  // Assert
  const auto begins = h.portal->calls("begin_control");
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0].request.at("enabled"), false);
}

// The name becomes part of the test's name in GoogleTest, so it must be unique and made of
// letters, digits or underscores.
struct Precondition {
  const char* name;
  bool paired;
  std::function<void(SigningService&)> call;
  const char* message;
  const char* code;
};

// Has no harness member, because the starting configuration depends on the parameter and the test
// builds its own.
class OwnerControlPreconditionTest : public ::testing::TestWithParam<Precondition> {};

TEST_P(OwnerControlPreconditionTest, Refused_BeforeAnyPortalRequest) {
  // Arrange
  SigningHarness h(GetParam().paired ? test::paired_config() : boost::json::object{});
  // Compared again at the end: a refusal at this stage must leave the file exactly as it was.
  const auto config_before = h.config_file();

  // Act
  const auto error = signing_error_of([&] { GetParam().call(h.service()); });

  // Assert
  EXPECT_EQ(error.what(), std::string(GetParam().message));
  EXPECT_EQ(to_string(error.code()), GetParam().code);
  // Not even begin_control goes out, so these checks run entirely on local data.
  EXPECT_TRUE(h.portal->calls().empty());
  EXPECT_EQ(h.config_file(), config_before);
}

// The cases are built when the suite is instantiated and called later, so the lambda holds its own
// copy of the body.
std::function<void(SigningService&)> settings_with(std::string_view name,
                                                   boost::json::value value) {
  auto body = settings_body();
  body[name] = std::move(value);
  return [body](SigningService& s) { s.update_settings(body); };
}

// Leaves a member out altogether, which tests something different from sending it with a wrong
// value.
std::function<void(SigningService&)> settings_without(std::string_view name) {
  auto body = settings_body();
  body.erase(name);
  return [body](SigningService& s) { s.update_settings(body); };
}

// One answer covers a stale revision and a different organisation, device or environment; in each
// case the page shows a connection that no longer matches.
constexpr char kOutOfScope[] = "Подключение или настройки изменились. Обновите кабинет";

// A missing member is refused like a wrong one, and true does not pass for an organisation number.
// Preparing documents needs a place, so autoPrepareFbs with a null fiasId fails even though
// automatic signing is on.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerControlPreconditionTest,
    ::testing::Values(
        Precondition{"ThumbprintLowerCase", true,
                     [](SigningService& s) {
                       // A thumbprint in lower-case letters is refused, even though its length is
                       // right for hexadecimal SHA-1.
                       s.set_enabled(true, "0123456789abcdef0123456789abcdef01234567");
                     },
                     "Для переключения выберите УКЭП владельца кабинета",
                     "owner_approval_required"},
        Precondition{"ThumbprintMissing", true, settings_without("certificateThumbprint"),
                     "Для переключения выберите УКЭП владельца кабинета",
                     "owner_approval_required"},
        Precondition{"Unpaired", false,
                     [](SigningService& s) { s.set_enabled(false, test::kOwnerThumbprint); },
                     "Сначала подключите подпись в кабинете", "not_configured"},
        Precondition{"StaleRevision", true, settings_with("expectedRevision", 2), kOutOfScope,
                     "invalid_control"},
        Precondition{"RevisionMissing", true, settings_without("expectedRevision"), kOutOfScope,
                     "invalid_control"},
        Precondition{"OrganizationTrue", true, settings_with("organizationId", true), kOutOfScope,
                     "invalid_control"},
        Precondition{"OtherOrganization", true, settings_with("organizationId", 43), kOutOfScope,
                     "invalid_control"},
        Precondition{"OtherDevice", true, settings_with("deviceId", "another"), kOutOfScope,
                     "invalid_control"},
        Precondition{"OtherEnvironment", true, settings_with("environment", "production"),
                     kOutOfScope, "invalid_control"},
        Precondition{"SettingsMissing", true, settings_without("settings"),
                     "Некорректные функции агента", "invalid_control"},
        Precondition{
            "PreparationWithoutPlace", true,
            settings_with("settings", json::parse(R"({"autoSign":true,"renewTrueApi":false,)"
                                                  R"("renewSuz":false,"autoPrepareFbs":true,)"
                                                  R"("fiasId":null,"kpp":null})")),
            "Для подготовки документов нужны автоподписание и место деятельности",
            "invalid_control"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Describes one altered member of an otherwise valid portal answer; with_settings selects which
// kind of exchange is run and which answer is built.
struct AnswerCase {
  const char* name;
  bool with_settings;
  std::string member;
  std::optional<boost::json::value> value;  // nullopt: the member is left out
  const char* message;
};

// Works on a copy. Assigning through the index also adds a member that was not there, which is how
// the extra-member rows are made.
boost::json::object changed(boost::json::object answer, const AnswerCase& c) {
  if (c.value) {
    answer[c.member] = *c.value;
  } else {
    answer.erase(c.member);
  }
  return answer;
}

// A plain switch here always asks for on, so the answers have to be built with enabled set to
// true.
void run_exchange(SigningService& service, bool with_settings) {
  if (with_settings) {
    service.update_settings(settings_body());
  } else {
    service.set_enabled(true, test::kOwnerThumbprint);
  }
}

class ChallengeAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// The exchange is run twice against the same spoiled challenge. If the first failure left the
// exchange marked as running, the second would be refused for that instead of for its content.
TEST_P(ChallengeAnswerTest, Refused_NothingSignedAndNextExchangeMayStart) {
  // Arrange
  SigningHarness h;
  const auto& c = GetParam();
  h.portal->answer("begin_control",
                   boost::json::serialize(changed(challenge(true, c.with_settings), c)));
  const auto config_before = h.config_file();

  // Act
  const auto error = signing_error_of([&] { run_exchange(h.service(), c.with_settings); });
  const auto again = signing_error_of([&] { run_exchange(h.service(), c.with_settings); });

  // Assert
  EXPECT_EQ(error.what(), std::string(c.message));
  EXPECT_EQ(to_string(error.code()), "invalid_control");
  EXPECT_EQ(again.what(), std::string(c.message));  // not "already running"
  // The challenge is checked before the signer is called, so a spoiled one costs the owner no
  // signature.
  EXPECT_TRUE(h.signer->sign_calls().empty());
  EXPECT_TRUE(h.portal->calls("complete_control").empty());
  EXPECT_EQ(h.config_file(), config_before);
  // The status moves to owner_verification only after the challenge is accepted, so a refusal here
  // does not show on the page.
  EXPECT_EQ(h.status_code(), "not_configured");  // the initial status, untouched
}

std::string long_content() {
  // One character above the 16384 that validate_job accepts for an authorisation challenge.
  return std::string(16385, 'x');
}

// Time problems have a message of their own, and a missing expiry or one without a zone counts as
// expired. For a plain switch even an empty settings object is too much, because the members have
// to match the kind of exchange.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChallengeAnswerTest,
    ::testing::Values(
        AnswerCase{"OtherOrganization", false, "organizationId", 43, kBadChallenge},
        AnswerCase{"OtherEnvironment", false, "environment", "production", kBadChallenge},
        AnswerCase{"OtherCertificate", false, "certificateThumbprint", test::kSigningThumbprint,
                   kBadChallenge},
        AnswerCase{"OtherState", false, "enabled", false, kBadChallenge},
        AnswerCase{"EncodingUtf8", false, "encoding", "utf8", kBadChallenge},
        AnswerCase{"ContentEmpty", false, "content", "", kBadChallenge},
        AnswerCase{"ContentTooLong", false, "content", boost::json::value(long_content()),
                   kBadChallenge},
        AnswerCase{"IdUpperCase", false, "id", "3F2E1D0C-4B5A-4C6D-8E7F-9A0B1C2D3E4F",
                   kBadChallenge},
        AnswerCase{"HashOfOtherContent", false, "sha256",
                   boost::json::value(crypto::sha256_hex(std::string_view("other"))),
                   kBadChallenge},
        AnswerCase{"HashMissing", false, "sha256", std::nullopt, kBadChallenge},
        AnswerCase{"ExtraMember", false, "settings", boost::json::object{}, kBadChallenge},
        AnswerCase{"Expired", false, "expiresAt", "2023-11-14T22:13:20Z", kExpired},
        AnswerCase{"ExpiryWithoutZone", false, "expiresAt", "2023-11-15T12:00:00", kExpired},
        AnswerCase{"ExpiryMissing", false, "expiresAt", std::nullopt, kExpired},
        AnswerCase{"OtherSettings", true, "settings",
                   json::parse(R"({"autoSign":true,"renewTrueApi":true,"renewSuz":true,)"
                               R"("autoPrepareFbs":false,"fiasId":null,"kpp":null})"),
                   kOtherChange},
        AnswerCase{"SettingsMissing", true, "settings", std::nullopt, kOtherChange},
        AnswerCase{"OtherDevice", true, "deviceId", "another", kOtherChange},
        AnswerCase{"OtherExpectedRevision", true, "expectedRevision", 2, kOtherChange}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

class ConfirmationAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// The challenge is valid, so the exchange goes past signing and fails at the last step. Nothing
// from the confirmation may reach the configuration, not even the members that were correct.
TEST_P(ConfirmationAnswerTest, Refused_ConfigurationKeptStatusStillVerifying) {
  // Arrange
  SigningHarness h;
  const auto& c = GetParam();
  h.portal->answer("begin_control", boost::json::serialize(challenge(true, c.with_settings)));
  // Only the confirmation is altered, and its revision is 4 unless the case changes it.
  h.portal->answer("complete_control",
                   boost::json::serialize(changed(confirmation(true, 4, c.with_settings), c)));
  const auto config_before = h.config_file();

  // Act
  const auto error = signing_error_of([&] { run_exchange(h.service(), c.with_settings); });

  // Assert
  EXPECT_EQ(error.what(), std::string(c.message));
  EXPECT_EQ(to_string(error.code()), "invalid_control");
  EXPECT_EQ(h.config_file(), config_before);
  // The signature has already been made, since complete_control has to carry it.
  EXPECT_EQ(h.signer->sign_calls().size(), 1u);
  // Unlike a refused challenge, this failure comes after the status was changed, and the status
  // stays at verification.
  EXPECT_EQ(h.status_code(), "owner_verification");
}

// The number 1 does not count as true, nor the text "4" as a revision. Starting from 3, a
// confirmation that stays at 3 is refused, and a settings change does not accept a jump to 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfirmationAnswerTest,
    ::testing::Values(
        AnswerCase{"NotOk", false, "ok", false, kUnconfirmedSwitch},
        AnswerCase{"OkAsNumber", false, "ok", 1, kUnconfirmedSwitch},
        AnswerCase{"OtherState", false, "signingEnabled", false, kUnconfirmedSwitch},
        AnswerCase{"RevisionUnchanged", false, "controlRevision", 3, kUnconfirmedSwitch},
        AnswerCase{"RevisionText", false, "controlRevision", "4", kUnconfirmedSwitch},
        AnswerCase{"ExtraMember", false, "message", "готово", kUnconfirmedSwitch},
        AnswerCase{"OtherSettings", true, "settings",
                   json::parse(R"({"autoSign":true,"renewTrueApi":true,"renewSuz":true,)"
                               R"("autoPrepareFbs":false,"fiasId":null,"kpp":null})"),
                   kUnconfirmedSettings},
        AnswerCase{"SettingsMissing", true, "settings", std::nullopt, kUnconfirmedSettings},
        AnswerCase{"RevisionSkipped", true, "controlRevision", 5, kUnconfirmedSettings}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// An exchange is exclusive: a second one is refused at once instead of queueing, and a tick during
// it sends no poll.
TEST_F(OwnerControlTest, SecondExchangeWhileOneRuns_RefusedAndPollsSkipped) {
  // Arrange
  script(false, false);
  h.portal->answer("poll", test::poll_answer(3, true));
  // Blocks the signer, which keeps the first exchange open for as long as the test needs.
  h.signer->hold();
  auto first = std::async(std::launch::async,
                          [&] { return h.service().set_enabled(false, test::kOwnerThumbprint); });
  // Once the signer has been called, the first exchange is certainly in progress, so the second
  // call cannot get in ahead of it.
  ASSERT_TRUE(h.signer->await_sign_calls(1));

  // Act
  const auto second =
      signing_error_of([&] { h.service().set_enabled(true, test::kOwnerThumbprint); });
  // Runs a round directly on the test's thread; the empty poll list below shows that it gave way
  // to the exchange.
  h.service().tick();
  const auto status_while_verifying = h.status_code();
  // Must come before the result is fetched, because the first call cannot finish while the signer
  // is held.
  h.signer->release();
  const auto result = first.get();

  // Assert
  EXPECT_EQ(second.what(), std::string("Подтверждение владельца уже выполняется"));
  EXPECT_EQ(to_string(second.code()), "control_in_flight");
  EXPECT_TRUE(h.portal->calls("poll").empty());
  EXPECT_EQ(status_while_verifying, "owner_verification");
  EXPECT_EQ(result.at("code"), "paused");
  // A switch-off by the owner is recorded as disabled and does not count as a suspension.
  EXPECT_EQ(h.config_file().at("suspended"), false);
}

TEST_F(OwnerControlTest, PairingCommitsDuringExchange_ExchangeVoided) {
  // Arrange: a browser pairing waits for the portal's claim answer, holding the sign lock, when
  // the owner's switch begins; the pairing lands while the switch waits for its turn.
  h.portal->answer("begin_control", boost::json::serialize(challenge(true, false)));
  // Both exchange answers are valid, so the only reason left for a refusal is the connection that
  // changed in between.
  h.portal->answer("complete_control", boost::json::serialize(confirmation(true, 4, false)));
  // Pairing starts the loop, so the poll needs an answer that agrees with the newly claimed
  // configuration: revision 0 and switched off.
  h.portal->answer("poll", test::poll_answer(0, false));
  auto claimed = test::paired_config();
  // The different organisation and revision make it visible at the end whose configuration was
  // kept.
  claimed["organizationId"] = 77;
  claimed["controlRevision"] = 0;
  const boost::json::object claim_answer{{"token", test::kDeviceToken}, {"config", claimed}};
  std::promise<void> claim_released;
  // A shared future can be copied into the hook, which an ordinary future cannot.
  const std::shared_future<void> release = claim_released.get_future().share();
  h.portal->on("claim", [claim_answer, release](const test::PortalCall&) {
    release.wait_for(std::chrono::seconds(10));  // bounded, should an assertion end the test
    return claim_answer;
  });
  // The switch reads the device token once its exchange is under way, before the sign lock. The
  // loop, started by the pairing, reads it too and may outlive this scope: what the hook touches
  // is shared with it.
  struct Signal {
    std::promise<void> promise;
    std::atomic<bool> given{false};
  };
  const auto switch_began = std::make_shared<Signal>();
  auto began = switch_began->promise.get_future();
  h.store->fail_get_with([switch_began] {
    // A promise accepts a value once and throws the second time. The atomic exchange lets the
    // first token read set it and makes later reads, such as those of the loop, do nothing.
    if (!switch_began->given.exchange(true)) switch_began->promise.set_value();
  });
  // Requested once on this thread, so neither of the two tasks below is the first to ask the
  // harness for it.
  h.service();
  auto pairing = std::async(std::launch::async, [&] {
    return h.service().pair(test::kSigningOrigin, test::kPairingToken, test::kSigningThumbprint);
  });
  // The pairing must already be inside its claim request before the switch starts, or the two
  // could run in the other order.
  ASSERT_TRUE(test::eventually([&] { return h.portal->calls("claim").size() == 1; }));
  auto switching = std::async(std::launch::async, [&] {
    return signing_error_of([&] { h.service().set_enabled(true, test::kOwnerThumbprint); });
  });
  // Releasing the claim earlier could let the pairing finish before the switch had begun; the
  // switch would then start from the new connection and there would be no change to detect.
  ASSERT_EQ(began.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // Act
  claim_released.set_value();
  // Passes on an exception from the pairing, so a failed pairing is not mistaken for the expected
  // outcome.
  pairing.get();
  const auto error = switching.get();

  // Assert
  EXPECT_EQ(error.what(), std::string("Подключение изменилось во время проверки владельца"));
  EXPECT_EQ(to_string(error.code()), "invalid_control");
  const auto config = h.config_file();
  // The pairing's values survive, and revision 4 from the exchange is not merged into them.
  EXPECT_EQ(config.at("organizationId"), 77);
  EXPECT_EQ(config.at("controlRevision"), 0);
  EXPECT_EQ(config.at("enabled"), false);
}

TEST_F(OwnerControlTest, NoDeviceToken_KeychainLockedAndNothingSent) {
  // Arrange
  h.store = std::make_shared<test::FakeCredentialStore>();

  // Act
  const auto error =
      signing_error_of([&] { h.service().set_enabled(true, test::kOwnerThumbprint); });
  // The repeated call has to fail for the same reason; a code for an exchange in flight would mean
  // the first attempt was never closed.
  const auto again =
      signing_error_of([&] { h.service().set_enabled(true, test::kOwnerThumbprint); });

  // Assert
  EXPECT_EQ(error.what(), std::string("Подключение агента не найдено в связке ключей"));
  EXPECT_EQ(to_string(error.code()), "keychain_locked");
  EXPECT_EQ(to_string(again.code()), "keychain_locked");
  // The token is needed before begin_control, so without it no request leaves the agent.
  EXPECT_TRUE(h.portal->calls().empty());
}

}  // namespace
}  // namespace lumivexora::signing
