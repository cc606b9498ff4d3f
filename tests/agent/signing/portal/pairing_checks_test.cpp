/*
 * Tests the checks applied to the server's answers while an agent is being paired: preview,
 * challenge, completion and claim, plus the choice of the certificate. The challenge and the
 * completion are compared with the preview and the device id, whereas a claim is compared with a
 * certificate thumbprint. A valid answer is tried first for each step; then changed() alters one
 * member of it per Refusal row and a parameterised test compares the message and the code. Time
 * enters through the fixed clock kNow.
 */
#include "agent/signing/portal/pairing_checks.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "agent/signing/signing_error.hpp"
#include "common/crypto.hpp"
#include "common/json.hpp"
#include "tests/support/fake_signer.hpp"
#include "tests/support/signing_harness.hpp"

namespace lumivexora::signing {
namespace {

// The quarter second matters: a moment written as 22:13:20 is already in the past at this clock.
constexpr double kNow = 1'700'000'000.25;  // 2023-11-14 22:13:20.25 UTC
constexpr char kBadPreview[] = "Подключение истекло или содержит неверные данные";
constexpr char kMismatch[] = "Подтверждение не совпадает с выбранными функциями";
constexpr char kBindingRefused[] = "Сервер не подтвердил выбранную привязку";
// Must equal the content of the challenge fixture, because upper_case_hash derives its digest from
// this text.
constexpr char kChallengeContent[] = "Подтверждаю подключение агента";

// Returned by value, like the two below, so a case can alter its answer without affecting the
// others.
boost::json::object preview() {
  return test::app_preview();
}
boost::json::object challenge() {
  return test::app_challenge();
}
boost::json::object completion() {
  return test::app_completion();
}

// `object` with `name` (a member, or "config.member") set to `value`, or removed when nullopt.
boost::json::value changed(boost::json::object object, std::string_view name,
                           std::optional<boost::json::value> value) {
  auto* target = &object;
  // One level of nesting is supported, and only under config. The prefix to strip has 7
  // characters, counting the dot; as_object throws if config is not an object. The plain name
  // "config" does not match and replaces the whole member.
  if (name.starts_with("config.")) {
    target = &object["config"].as_object();
    name.remove_prefix(7);
  }
  // A JSON null is a value and gets stored; only nullopt removes the member. Storing under a name
  // not yet present adds it, which is how the rows with an extra member are made.
  if (value) {
    (*target)[name] = *value;
  } else {
    target->erase(name);
  }
  return object;
}

// The name becomes part of the test name, so it must be unique within its suite and made of
// letters and digits. The code needs stating only where a rule reports something other than
// invalid_pairing.
struct Refusal {
  const char* name;
  boost::json::value answer;
  const char* message;
  const char* code = "invalid_pairing";
};

std::string case_name(const ::testing::TestParamInfo<Refusal>& test_case) {
  return test_case.param.name;
}

using test::signing_error_of;

TEST(PairingPreview, Valid_EightMembersExactlyAsReceived) {
  // Arrange
  const auto answer = preview();

  // Act
  const auto checked = check_preview_answer(answer, kNow);

  // Assert
  EXPECT_EQ(json::to_text(checked), json::to_text(answer));
}

// The zone of the machine running the test decides the exact moment, but not the result: midnight
// on the 16th is more than 25 hours after kNow, and zone offsets reach at most 14 hours. A signing
// job, by contrast, is refused when its expiry has no zone.
TEST(PairingPreview, ExpiryWithoutZone_ReadAsLocalTime) {
  // Arrange
  const auto answer = changed(preview(), "expiresAt", boost::json::value("2023-11-16T00:00:00"));

  // Act, Assert
  EXPECT_NO_THROW(check_preview_answer(answer, kNow));
}

// The class is empty but needed: rows are attached to tests through it, so each kind of answer has
// its own.
class PreviewRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(PreviewRefusalTest, Refused_WithTheRuleMessage) {
  // Act
  const auto error = signing_error_of([] { check_preview_answer(GetParam().answer, kNow); });

  // Assert
  EXPECT_EQ(error.what(), std::string(GetParam().message));
  EXPECT_EQ(to_string(error.code()), GetParam().code);
}

// Replaces the settings as a whole, since changed() cannot reach a single member inside them.
boost::json::value preview_with_settings(std::string_view settings) {
  return changed(preview(), "settings", json::parse(settings));
}

// The expected texts separate the rules. An expiry that is missing or unreadable has its own
// message, while one that has passed falls under the general one. Malformed or contradictory
// settings report invalid_control, but settings that are consistent and merely select nothing
// report invalid_pairing. The value true is not accepted as the number 1 for the organisation.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewRefusalTest,
    ::testing::Values(
        Refusal{"NotObject", boost::json::array{}, kBadPreview},
        Refusal{"IdShort", changed(preview(), "id", boost::json::value(std::string(35, 'a'))),
                kBadPreview},
        Refusal{"OrganizationTrue", changed(preview(), "organizationId", true), kBadPreview},
        Refusal{"OrganizationZero", changed(preview(), "organizationId", 0), kBadPreview},
        Refusal{"OrganizationText", changed(preview(), "organizationId", "5"), kBadPreview},
        Refusal{"InnElevenDigits", changed(preview(), "inn", "77012345678"), kBadPreview},
        Refusal{"InnNumber", changed(preview(), "inn", 7701234567), kBadPreview},
        Refusal{"EnvironmentOther", changed(preview(), "environment", "staging"), kBadPreview},
        Refusal{"NameMissing", changed(preview(), "organizationName", std::nullopt), kBadPreview},
        Refusal{
            "ThumbprintLowerCase",
            changed(preview(), "certificateThumbprint", "0123456789abcdef0123456789abcdef01234567"),
            kBadPreview},
        Refusal{"ExtraMember", changed(preview(), "deviceId", test::kDeviceId), kBadPreview},
        Refusal{"ExpiryNotADate", changed(preview(), "expiresAt", "tomorrow"),
                "Срок подключения повреждён"},
        Refusal{"ExpiryMissing", changed(preview(), "expiresAt", std::nullopt),
                "Срок подключения повреждён"},
        Refusal{"ExpiredASecondAgo", changed(preview(), "expiresAt", "2023-11-14T22:13:19Z"),
                kBadPreview},
        Refusal{"SettingsSeventhMember",
                preview_with_settings(R"({"autoSign":true,"renewTrueApi":false,"renewSuz":false,)"
                                      R"("autoPrepareFbs":false,"fiasId":null,"kpp":null,"x":1})"),
                "Некорректные функции агента", "invalid_control"},
        Refusal{"PreparationWithoutAutoSign",
                preview_with_settings(R"({"autoSign":false,"renewTrueApi":false,)"
                                      R"("renewSuz":false,"autoPrepareFbs":true,)"
                                      R"("fiasId":"a1b2c3d4-0000-4000-8000-000000000001",)"
                                      R"("kpp":null})"),
                "Для подготовки документов нужны автоподписание и место деятельности",
                "invalid_control"},
        Refusal{"NoFunction",
                preview_with_settings(R"({"autoSign":false,"renewTrueApi":false,)"
                                      R"("renewSuz":false,"autoPrepareFbs":false,)"
                                      R"("fiasId":null,"kpp":null})"),
                "В подключении не выбраны функции агента"}),
    case_name);

// The answer is checked against the preview already shown and the device id, and what comes back
// is the control id with the text to confirm.
TEST(PairingChallenge, Valid_ControlIdAndContent) {
  // Act
  const auto checked = check_pairing_challenge(challenge(), preview(), test::kDeviceId, kNow);

  // Assert
  EXPECT_EQ(checked.control_id, "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b");
  EXPECT_EQ(checked.content, kChallengeContent);
}

TEST(PairingChallenge, ContentOf16384Characters_Accepted) {
  // Arrange
  std::string content;
  // A two-byte letter, so 16384 characters make 32768 bytes. Acceptance shows that the limit
  // counts characters; the ContentTooLong row refuses 16385.
  for (int i = 0; i < 16384; ++i) content += "ж";
  auto answer = challenge();
  answer["content"] = content;
  answer["sha256"] = crypto::sha256_hex(content);

  // Act, Assert
  EXPECT_NO_THROW(check_pairing_challenge(answer, preview(), test::kDeviceId, kNow));
}

class ChallengeRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(ChallengeRefusalTest, Refused_WithTheRuleMessage) {
  // Act
  const auto error = signing_error_of(
      [] { check_pairing_challenge(GetParam().answer, preview(), test::kDeviceId, kNow); });

  // Assert
  EXPECT_EQ(error.what(), std::string(GetParam().message));
  EXPECT_EQ(to_string(error.code()), GetParam().code);
}

// The hash is recomputed so that the row is refused for its content and not for a stale digest.
boost::json::value challenge_with_content(const std::string& content) {
  auto answer = challenge();
  answer["content"] = content;
  answer["sha256"] = crypto::sha256_hex(content);
  return answer;
}

// The same digest in the other letter case, which must be refused because the hash is compared as
// exact text. The cast keeps the argument of std::toupper in its defined range.
std::string upper_case_hash() {
  auto hash = crypto::sha256_hex(std::string_view(kChallengeContent));
  for (auto& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hash;
}

// A challenge repeats the preview's members. Values that are well formed but differ from the
// preview give kMismatch, while an inn of "123" is both malformed and different and gives
// kBadPreview, so the form is checked before the comparison.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChallengeRefusalTest,
    ::testing::Values(
        Refusal{"OtherOrganizationName", changed(challenge(), "organizationName", "ООО Лютик"),
                kMismatch},
        Refusal{"OtherSettings",
                changed(challenge(), "settings",
                        json::parse(R"({"autoSign":true,"renewTrueApi":true,"renewSuz":false,)"
                                    R"("autoPrepareFbs":false,"fiasId":null,"kpp":null})")),
                kMismatch},
        Refusal{"OtherDevice", changed(challenge(), "deviceId", "another-device"), kMismatch},
        Refusal{"EncodingUtf8", changed(challenge(), "encoding", "utf8"), kMismatch},
        Refusal{"ControlIdShort",
                changed(challenge(), "controlId", boost::json::value(std::string(35, 'a'))),
                kMismatch},
        Refusal{"ControlIdMissing", changed(challenge(), "controlId", std::nullopt), kMismatch},
        Refusal{"ContentEmpty", challenge_with_content(""), kMismatch},
        Refusal{"ContentTooLong", challenge_with_content(std::string(16385, 'x')), kMismatch},
        Refusal{"HashUpperCase",
                changed(challenge(), "sha256", boost::json::value(upper_case_hash())), kMismatch},
        Refusal{"ExtraMember", changed(challenge(), "signature", "c2ln"), kMismatch},
        Refusal{"PreviewPartInvalid", changed(challenge(), "inn", "123"), kBadPreview}),
    case_name);

// Writing the configuration back out must give the received object again, so reading it neither
// drops nor adds a member.
TEST(PairingCompletion, Valid_TokenAndConfiguration) {
  // Act
  const auto grant = check_completion_answer(completion(), preview(), test::kDeviceId);

  // Assert
  EXPECT_EQ(grant.token, test::kDeviceToken);
  EXPECT_EQ(grant.config.to_json(), completion().at("config").as_object());
}

// Kept apart from the challenge suite because completion rows are run through another check, one
// that takes no clock.
class CompletionRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(CompletionRefusalTest, Refused_BindingNotConfirmed) {
  // Act
  const auto error = signing_error_of(
      [] { check_completion_answer(GetParam().answer, preview(), test::kDeviceId); });

  // Assert
  EXPECT_EQ(error.what(), std::string(GetParam().message));
  EXPECT_EQ(to_string(error.code()), GetParam().code);
}

// All rows expect the same message, so the row name is what tells them apart in a failure. The
// revision true is refused and not read as 1. ConfigNotObject names the member without a dot, so
// the whole configuration is replaced by an array.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompletionRefusalTest,
    ::testing::Values(
        Refusal{"RevisionTwo", changed(completion(), "config.controlRevision", 2), kBindingRefused},
        Refusal{"RevisionTrue", changed(completion(), "config.controlRevision", true),
                kBindingRefused},
        Refusal{"SigningOff", changed(completion(), "config.signingEnabled", false),
                kBindingRefused},
        Refusal{"EnabledMissing", changed(completion(), "config.enabled", std::nullopt),
                kBindingRefused},
        Refusal{"OtherDevice", changed(completion(), "config.deviceId", "x"), kBindingRefused},
        Refusal{"OtherPairing",
                changed(completion(), "config.id", "9c0e3f7a-1b2c-4d5e-9f60-718293a4b5c6"),
                kBindingRefused},
        Refusal{"OtherOrganization", changed(completion(), "config.organizationId", 43),
                kBindingRefused},
        Refusal{"OtherEnvironment", changed(completion(), "config.environment", "production"),
                kBindingRefused},
        Refusal{"OtherFunctions", changed(completion(), "config.renewSuz", true), kBindingRefused},
        Refusal{"TokenShort",
                changed(completion(), "token", boost::json::value(std::string(63, 'T'))),
                kBindingRefused},
        Refusal{"ConfigNotObject", changed(completion(), "config", boost::json::array{}),
                kBindingRefused},
        Refusal{"ExtraMember", changed(completion(), "message", "ok"), kBindingRefused}),
    case_name);

// A configuration with just these two members is enough for a claim. Its thumbprint has to be the
// one in kSigningThumbprint, which the tests pass as the expected certificate.
boost::json::object claim() {
  return json::parse(R"({"token":")" + test::kDeviceToken +
                     R"(","config":{"organizationId":42,)"
                     R"("certificateThumbprint":"4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718"}})")
      .as_object();
}

// No preview and no device id take part here; the thumbprint is the only outside value the answer
// is held against.
TEST(PairingClaim, Valid_TokenAndConfiguration) {
  // Act
  const auto grant = check_claim_answer(claim(), test::kSigningThumbprint);

  // Assert
  EXPECT_EQ(grant.token, test::kDeviceToken);
  EXPECT_EQ(grant.config.organizationId, 42);
}

class ClaimRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(ClaimRefusalTest, Refused) {
  // Act
  const auto error =
      signing_error_of([] { check_claim_answer(GetParam().answer, test::kSigningThumbprint); });

  // Assert
  EXPECT_EQ(error.what(), std::string(GetParam().message));
  EXPECT_EQ(to_string(error.code()), GetParam().code);
}

constexpr char kClaimRefused[] = "Сервер не подтвердил подключение";

// TokenWithBlank has 63 letters and a blank, 64 characters in total, so it is not merely a short
// token. ConfigText holds "{}" as a string, which is not accepted in place of an object. A
// differing certificate is reported with its own message, unlike the malformed answers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClaimRefusalTest,
    ::testing::Values(
        Refusal{"TokenWithBlank",
                changed(claim(), "token", boost::json::value(std::string(63, 'T') + " ")),
                kClaimRefused},
        Refusal{"TokenMissing", changed(claim(), "token", std::nullopt), kClaimRefused},
        Refusal{"ConfigText", changed(claim(), "config", "{}"), kClaimRefused},
        Refusal{"ExtraMember", changed(claim(), "expiresAt", "2030-01-01"), kClaimRefused},
        Refusal{"NoOrganization", changed(claim(), "config.organizationId", 0), kClaimRefused},
        Refusal{"OtherCertificate",
                changed(claim(), "config.certificateThumbprint", test::kOwnerThumbprint),
                "Сервер вернул другой сертификат"}),
    case_name);

// valid_to is the raw text from the certificate listing, so a row tests both the reading of the
// date and its comparison with kNow.
struct CertificateCase {
  const char* name;
  const char* valid_to;
  bool accepted;
};

class PairingCertificateTest : public ::testing::TestWithParam<CertificateCase> {};

// An accepted row leaves the optional empty and is judged by the returned certificate;
// signing_error_of is called just for the rows that must be refused.
TEST_P(PairingCertificateTest, ValidityRead_AcceptedWhileInTheFuture) {
  // Arrange
  auto certificate = test::test_certificate(test::kOwnerThumbprint);
  certificate.validTo = GetParam().valid_to;

  // Act
  const auto error = GetParam().accepted ? std::optional<SigningError>() : signing_error_of([&] {
    pairing_certificate({certificate}, test::kOwnerThumbprint, kNow);
  });

  // Assert
  if (GetParam().accepted) {
    // The whole entry is compared, so its validTo must come back as the original text and not in a
    // normalised form.
    EXPECT_EQ(pairing_certificate({certificate}, test::kOwnerThumbprint, kNow), certificate);
  } else {
    EXPECT_EQ(error->what(), std::string("Срок выбранной УКЭП истёк или не определён"));
    EXPECT_EQ(to_string(error->code()), "key_unavailable");
  }
}

// Both the day-first form and the ISO form are read. The ISO row has no zone, but it lies weeks
// after kNow, so the local zone cannot change the result. The past row ends a quarter second
// before kNow. Unreadable and empty texts are refused exactly like an expired date.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairingCertificateTest,
    ::testing::Values(CertificateCase{"DayMonthYear", "15/06/2026  09:22:44 UTC", true},
                      CertificateCase{"IsoWithoutZone", "2024-01-01T00:00:00", true},
                      CertificateCase{"DayMonthYearPast", "14/11/2023 22:13:20 UTC", false},
                      CertificateCase{"Unreadable", "soon", false},
                      CertificateCase{"Empty", "", false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The list is not empty but holds a different certificate, which must not be used as a substitute.
// The code equals that of an expired certificate, so only the message tells the two apart.
TEST(PairingCertificate, NotListed_KeyUnavailable) {
  // Act
  const auto error = signing_error_of([] {
    pairing_certificate({test::test_certificate(test::kSigningThumbprint)}, test::kOwnerThumbprint,
                        kNow);
  });

  // Assert
  EXPECT_EQ(error.what(),
            std::string("Выбранная в кабинете УКЭП недоступна. Подключите её носитель"));
  EXPECT_EQ(to_string(error.code()), "key_unavailable");
}

}  // namespace
}  // namespace lumivexora::signing
