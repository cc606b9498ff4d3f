/*
 * Checks that SigningConfig can read a stored configuration and write it back without disturbing
 * what it does not understand. Members keep their place and their original value until the code
 * sets a new one, and new members go to the end. Most tests convert text to SigningConfig and
 * back, then compare exact strings; one goes through the service with a real file and scripted
 * poll answers. Typed fields, settings() and the written text are three views of one
 * configuration, and the tests pin down where they may differ.
 */
#include "agent/signing/signing_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "agent/signing/signing_files.hpp"
#include "agent/signing/signing_service.hpp"
#include "common/json.hpp"
#include "tests/support/signing_harness.hpp"

namespace lumivexora::signing {
namespace {

// Files as earlier agents wrote them: the portal's configuration in the portal's order with the
// agent's members appended, members the agent never reads, and values of unexpected kinds.
const std::string kAppPairingFile =
    R"({"id":"8c0e3f7a-1b2c-4d5e-9F60-718293a4b5c6","organizationId":42,)"
    R"("organizationName":"ООО \"Ромашка\"","inn":"7701234567","environment":"sandbox",)"
    R"("certificateThumbprint":"0123456789ABCDEF0123456789ABCDEF01234567","autoSign":true,)"
    R"("renewTrueApi":false,"renewSuz":false,"autoPrepareFbs":false,"fiasId":null,"kpp":null,)"
    R"("controlRevision":1,"signingEnabled":true,"enabled":true,)"
    R"("deviceId":"0f8fad5b-d9cb-469f-a165-70867728950e","origin":"https://portal.test",)"
    R"("suspended":false})";
// Holds values the typed fields cannot take: a number for autoSign and kpp, and texts for
// renewTrueApi and controlRevision. The nested features member has no typed use in these tests and
// must come back untouched.
const std::string kBrowserPairingFile =
    R"({"organizationId":77,"actorName":"Сидоров С. С.\nИП","features":{"fbs":[1,2.5,null]},)"
    R"("organizationName":"ИП Сидоров","inn":"770123456789","environment":"production",)"
    R"("certificateThumbprint":"4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718","autoSign":1,)"
    R"("renewTrueApi":"yes","fiasId":"","kpp":5,"controlRevision":"2","origin":"https://portal.test",)"
    R"("enabled":false,"suspended":false,"signingEnabled":false})";

// Goes through the parsed object, so equality with the input shows that order, number forms and
// escapes all survive.
std::string round_trip(const std::string& text) {
  return json::to_text(SigningConfig::from_json(json::parse(text).as_object()).to_json());
}

// Changes the first match only, so `from` must be specific. The opening quote in "enabled":true
// keeps it from matching inside "signingEnabled":true.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // The check above does not stop the function, and replacing at npos would throw
  // std::out_of_range.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The empty object matters too: absent members must not be written out as defaults.
TEST(SigningConfig, OldFiles_WrittenBackByteForByte) {
  EXPECT_EQ(round_trip(kAppPairingFile), kAppPairingFile);
  EXPECT_EQ(round_trip(kBrowserPairingFile), kBrowserPairingFile);
  EXPECT_EQ(round_trip("{}"), "{}");
}

TEST(SigningConfig, OldFileThroughTheService_SamePollKeepsItSuspensionChangesTwoValuesInPlace) {
  // Arrange
  test::SigningHarness h;
  const auto path = h.scratch / SIGNING_CONFIG_FILE;
  // The file is in place before h.service() is first called, so the service starts from an
  // existing pairing.
  test::write_file(path, kAppPairingFile);
  h.portal->answer("poll", test::poll_answer(1, true));

  // Act
  h.service().tick();
  // Read now, because the second poll rewrites the same file.
  const std::string after_poll = test::read_file(path);
  h.portal->answer("poll", test::poll_answer(1, true,
                                             R"(, "settings": {"autoSign": false, )"
                                             R"("renewTrueApi": false, "renewSuz": true, )"
                                             R"("autoPrepareFbs": false, "fiasId": null, )"
                                             R"("kpp": null})"));
  // The second answer repeats the arguments of the first but adds settings that contradict the
  // file: autoSign false and renewSuz true. The service must reject them and suspend itself.
  h.service().start();
  // The status and the file are read only after this wait; if it fails, the test stops instead of
  // checking a half-finished state.
  ASSERT_TRUE(h.waiter->await_waits(1));

  // Assert
  EXPECT_EQ(after_poll, kAppPairingFile);
  EXPECT_EQ(h.status_code(), "invalid_control");
  // Only enabled and suspended change. autoSign and renewSuz keep their stored values, so the
  // rejected settings were not applied.
  EXPECT_EQ(test::read_file(path),
            replaced(replaced(kAppPairingFile, R"("enabled":true)", R"("enabled":false)"),
                     R"("suspended":false)", R"("suspended":true)"));
}

TEST(SigningConfig, MembersOfAnotherKind_KeptAsStoredAndReadAsAbsent) {
  // Act
  auto config = SigningConfig::from_json(json::parse(kBrowserPairingFile).as_object());

  // Assert
  EXPECT_TRUE(config.paired());
  EXPECT_EQ(config.autoSign, std::nullopt);
  EXPECT_EQ(config.renewTrueApi, std::nullopt);
  // The stored revision is the text "2", which is not converted; the accessor falls back to 0.
  EXPECT_EQ(config.control_revision(), 0);
  EXPECT_EQ(config.kpp, std::nullopt);
  // An empty text is of the right kind, so the field keeps it, while settings() below turns it
  // into no value and so equals the default Settings.
  EXPECT_EQ(config.fiasId, std::optional<std::string>(""));
  EXPECT_EQ(config.settings(), Settings{});
  EXPECT_EQ(config.actorName, "Сидоров С. С.\nИП");

  // An approved value replaces the stored one in its place.
  config.autoSign = true;
  config.controlRevision = 3;
  // The wrong-kind values of renewTrueApi and kpp are still written as stored, because only the
  // two assigned members were replaced.
  EXPECT_EQ(json::to_text(config.to_json()),
            replaced(replaced(kBrowserPairingFile, R"("autoSign":1)", R"("autoSign":true)"),
                     R"("controlRevision":"2")", R"("controlRevision":3)"));
}

TEST(SigningConfig, PortalConfigurationWithoutAgentMembers_NewMembersAppendedInOneOrder) {
  // Arrange: a claim answer names little more than the organisation and the certificate.
  const std::string claimed =
      R"({"organizationId":77,"certificateThumbprint":"4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718"})";
  auto config = SigningConfig::from_json(json::parse(claimed).as_object());

  // Act: what pairing, then a poll with a newer revision and settings, set.
  config.origin = "https://portal.test";
  config.enabled = false;
  config.suspended = false;
  // A snapshot of the text after pairing, taken before the later changes to the same object.
  const std::string paired = json::to_text(config.to_json());
  Settings settings;
  settings.autoSign = true;
  settings.kpp = "770101001";
  // Sets all six settings, including those left at their defaults, which is why false flags and a
  // null fiasId appear in the final text.
  config.apply(settings);
  config.signingEnabled = true;
  config.controlRevision = 2;
  // enabled was already set above, so it changes value where it stands instead of moving behind
  // controlRevision.
  config.enabled = true;

  // Assert
  const std::string head = claimed.substr(0, claimed.size() - 1);
  // `head` is the claimed text without its closing brace, so the comparison also proves that the
  // portal's members stay first and unchanged.
  EXPECT_EQ(paired, head + R"(,"origin":"https://portal.test","enabled":false,"suspended":false})");
  EXPECT_EQ(json::to_text(config.to_json()),
            head + R"(,"origin":"https://portal.test","enabled":true,"suspended":false,)"
                   R"("autoSign":true,"renewTrueApi":false,"renewSuz":false,)"
                   R"("autoPrepareFbs":false,"fiasId":null,"kpp":"770101001",)"
                   R"("signingEnabled":true,"controlRevision":2})");
}

TEST(SigningConfig, NullableTexts_NullAbsentAndTextKeptApart) {
  const auto config =
      SigningConfig::from_json(json::parse(R"({"fiasId":null,"kpp":" 7701 "})").as_object());

  // std::in_place builds a value that is present but holds no text, which is how a stored null
  // differs from a missing member.
  EXPECT_EQ(config.fiasId, NullableText(std::in_place));
  // Reading keeps the outer spaces; trimming belongs to validate_settings, and doing it here would
  // alter the file when it is written back.
  EXPECT_EQ(config.kpp, std::optional<std::string>(" 7701 "));
  EXPECT_EQ(SigningConfig::from_json({}).fiasId, std::nullopt);
  // text_of gives no text for a stored null, so callers that only need the text can ignore the
  // difference that to_json has to keep.
  EXPECT_EQ(text_of(config.fiasId), std::nullopt);
  EXPECT_EQ(text_of(config.kpp), " 7701 ");
  EXPECT_EQ(json::to_text(config.to_json()), R"({"fiasId":null,"kpp":" 7701 "})");
}

}  // namespace
}  // namespace lumivexora::signing
