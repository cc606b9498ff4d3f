/*
 * Drives the signing service through both ways of pairing, with the portal's answers scripted and
 * the signer, clock and token store supplied by the harness. Browser pairing is one pair() call
 * that sends a claim. App pairing is preview_app_pairing() followed by complete_app_pairing(),
 * which fetches a challenge, signs it and sends a completion. The tests then compare the returned
 * status, the recorded portal requests, the stored token and the files in the scratch directory.
 * PAIRING_FILE links the app tests: it holds a built completion until the portal accepts it, so it
 * outlives a restart while a bare preview does not.
 */
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <future>

#include "agent/signing/portal/answer_rules.hpp"
#include "agent/signing/signing_error.hpp"
#include "agent/signing/signing_files.hpp"
#include "agent/signing/signing_service.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"
#include "tests/support/signing_harness.hpp"

namespace lumivexora::signing {
namespace {

using test::SigningHarness;

using test::signing_error_of;

// The member order matters, because the stored configuration is compared with this object as text.
// The answer says enabled true while the browser test expects false on disk, so a service that
// copied the flag straight from the portal would fail.
boost::json::object claim_config() {
  return json::parse(R"({"organizationId":77,"organizationName":"ИП Сидоров",)"
                     R"("actorName":"Сидоров С. С.","inn":"770123456789",)"
                     R"("environment":"production",)"
                     R"("certificateThumbprint":"4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718",)"
                     R"("autoSign":false,"renewTrueApi":false,"renewSuz":false,)"
                     R"("autoPrepareFbs":false,"fiasId":null,"kpp":null,)"
                     R"("controlRevision":0,"signingEnabled":false,"enabled":true})")
      .as_object();
}

// Returns a fresh object on each call, so a test can alter one member without touching another
// test's answer.
boost::json::object claim_answer() {
  return boost::json::object{{"token", test::kDeviceToken}, {"config", claim_config()}};
}

class PairingTest : public ::testing::Test {
 protected:
  // The empty object gives an agent with no pairing, whose status is not_configured; a harness
  // built without arguments is already paired.
  PairingTest() : h(boost::json::object{}) {
    // The loop starts with the pairing and polls once; the portal agrees with the pairing.
    h.portal->answer("poll", test::poll_answer(0, false));
    // The answers are set before the first call to service(), and a test that needs another one
    // replaces it by answering the same action again.
    h.portal->answer("claim", boost::json::serialize(claim_answer()));
    h.portal->answer("pairing_preview", boost::json::serialize(test::app_preview()));
    h.portal->answer("pairing_challenge", boost::json::serialize(test::app_challenge()));
    h.portal->answer("pairing_complete", boost::json::serialize(test::app_completion()));
  }

  bool file_exists(const char* name) const { return std::filesystem::exists(h.scratch / name); }

  SigningHarness h;
};

// Follows one successful claim through to the answer, both files, the token store and the first
// poll.
TEST_F(PairingTest, BrowserPairing_StoresTokenAndConfigurationFunctionsOff) {
  // Act
  const auto status =
      h.service().pair(test::kSigningOrigin, test::kPairingToken, test::kSigningThumbprint);
  // Polling goes on in the background, so the poll count is steady only once the loop has reached
  // its first wait.
  ASSERT_TRUE(h.waiter->await_waits(1));

  // Assert
  EXPECT_EQ(status.at("code"), "owner_approval_required");
  EXPECT_EQ(status.at("message"), "Подключено. Для включения автоподписания нужна УКЭП владельца");
  EXPECT_EQ(status.at("configured"), true);
  EXPECT_EQ(status.at("enabled"), false);
  // Assigning to a member that exists keeps its place and a new one goes to the end. The expected
  // text therefore has enabled where the portal put it, with origin and then suspended after it.
  auto expected = claim_config();
  expected["origin"] = test::kSigningOrigin;
  expected["enabled"] = false;
  expected["suspended"] = false;
  EXPECT_EQ(json::to_text(h.config_file()), json::to_text(expected));
  // Pairing creates the signature cache as an empty object rather than leaving the file out.
  EXPECT_EQ(test::read_file(h.scratch / SIGNATURES_FILE), "{}");
  // Mode 0600 lets only the file's owner read and write the configuration.
  EXPECT_EQ(test::mode_of(h.scratch / SIGNING_CONFIG_FILE), 0600u);
  // Comparing the whole list also proves that the token was stored exactly once.
  EXPECT_EQ(h.store->stored(), std::vector<std::string>{test::kDeviceToken});
  const auto claims = h.portal->calls("claim");
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(claims[0].origin, test::kSigningOrigin);
  // The device token is what the claim brings back, so the request goes out without one and
  // identifies itself by the pairing token in its body.
  EXPECT_FALSE(claims[0].token);
  EXPECT_EQ(json::to_text(claims[0].request),
            R"({"action":"claim","pairingToken":")" + test::kPairingToken + R"(","deviceId":")" +
                test::kDeviceId +
                R"(","certificateThumbprint":"4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718",)"
                R"("certificateRegistrationNumber":"1027700132195"})");
  EXPECT_EQ(h.portal->calls("poll").size(), 1u);  // the loop started and polled at once
}

// Uses its own paired harness; the fixture's unpaired one stays idle. Organization 77 and revision
// 0 are the values of claim_config(), so finding them on disk shows that the old configuration was
// replaced.
TEST_F(PairingTest, BrowserPairingOfPairedAgent_ReplacesPairingAndEmptiesCache) {
  // Arrange
  SigningHarness paired;
  paired.portal->answer("claim", boost::json::serialize(claim_answer()));
  paired.portal->answer("poll", test::poll_answer(0, false));
  // The entry is written before pair() runs, so an empty cache at the end means that pairing
  // cleared it. Signatures cached under the former pairing must not carry over to the new one.
  atomic_json(paired.scratch / SIGNATURES_FILE,
              boost::json::object{{"7d1f8a52-3c4b-4e5f-9a6b-1c2d3e4f5a6b",
                                   {{"sha256", std::string(64, '0')}, {"signature", "c2ln"}}}});

  // Act
  paired.service().pair(test::kSigningOrigin, test::kPairingToken, test::kSigningThumbprint);

  // Assert
  EXPECT_EQ(paired.config_file().at("organizationId"), 77);
  EXPECT_EQ(paired.config_file().at("controlRevision"), 0);
  EXPECT_EQ(paired.cache_file(), boost::json::object{});
}

// One refused browser pairing: the three arguments of pair(), an optional change to the portal's
// answer, and the error expected from them.
struct BrowserRefusal {
  const char* name;
  std::string origin;
  std::string token;
  std::string thumbprint;
  // Names a member of the answer, or of its configuration when it begins with "config."; nullopt
  // leaves the claim answer valid, so the arguments alone must cause the refusal.
  std::optional<std::pair<std::string, boost::json::value>> claim_change;
  const char* message;
  const char* code;
  // Tells whether the refusal comes after the claim was sent (true) or before any claim request
  // (false).
  bool claimed;
};

class BrowserPairingRefusalTest : public ::testing::TestWithParam<BrowserRefusal> {};

// Whatever the reason for the refusal, the agent must stay as it was: no token, no configuration,
// no cache, and the status of an agent that was never paired.
TEST_P(BrowserPairingRefusalTest, Refused_NothingStored) {
  // Arrange
  SigningHarness h(boost::json::object{});
  auto answer = claim_answer();
  if (GetParam().claim_change) {
    const auto& [name, value] = *GetParam().claim_change;
    // The prefix is 7 characters long, so "config.certificateThumbprint" changes
    // certificateThumbprint inside the config object, while "token" changes the answer itself.
    if (name.starts_with("config.")) {
      answer["config"].as_object()[name.substr(7)] = value;
    } else {
      answer[name] = value;
    }
  }
  h.portal->answer("claim", boost::json::serialize(answer));

  // Act
  const auto error = signing_error_of(
      [&] { h.service().pair(GetParam().origin, GetParam().token, GetParam().thumbprint); });

  // Assert
  EXPECT_EQ(error.what(), std::string(GetParam().message));
  EXPECT_EQ(to_string(error.code()), GetParam().code);
  // Arguments that fail the local checks must not reach the portal, so the number of claims is
  // checked as well as the message.
  EXPECT_EQ(h.portal->calls("claim").size(), GetParam().claimed ? 1u : 0u);
  EXPECT_TRUE(h.store->stored().empty());
  EXPECT_FALSE(std::filesystem::exists(h.scratch / SIGNING_CONFIG_FILE));
  EXPECT_FALSE(std::filesystem::exists(h.scratch / SIGNATURES_FILE));
  EXPECT_EQ(h.status_code(), "not_configured");
}

// The 63-character token fails on length, while the one ending in a slash has 64 characters and
// fails on that character. The rows that alter the arguments are refused before a claim; the two
// that alter the answer need the claim to be sent first. AnswerOtherCertificate returns a
// thumbprint other than the one passed to pair(), which must not be stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserPairingRefusalTest,
    ::testing::Values(
        BrowserRefusal{"TokenShort", test::kSigningOrigin, std::string(63, 'P'),
                       test::kSigningThumbprint, std::nullopt, "Некорректное подключение агента",
                       "invalid_pairing", false},
        BrowserRefusal{"TokenWithSlash", test::kSigningOrigin, std::string(63, 'P') + "/",
                       test::kSigningThumbprint, std::nullopt, "Некорректное подключение агента",
                       "invalid_pairing", false},
        BrowserRefusal{"CertificateNotListed", test::kSigningOrigin, test::kPairingToken,
                       std::string(40, 'F'), std::nullopt, "Выбранный сертификат недоступен",
                       "key_unavailable", false},
        BrowserRefusal{"ForeignOrigin", "https://portal.example", test::kPairingToken,
                       test::kSigningThumbprint, std::nullopt,
                       "Этот сервер не разрешён для автоподписи", "untrusted_server", false},
        BrowserRefusal{"PlainHttpOrigin", "http://portal.test", test::kPairingToken,
                       test::kSigningThumbprint, std::nullopt,
                       "Этот сервер не разрешён для автоподписи", "untrusted_server", false},
        BrowserRefusal{"AnswerTokenShort", test::kSigningOrigin, test::kPairingToken,
                       test::kSigningThumbprint,
                       std::pair<std::string, boost::json::value>{"token", "abc"},
                       "Сервер не подтвердил подключение", "invalid_pairing", true},
        BrowserRefusal{"AnswerOtherCertificate", test::kSigningOrigin, test::kPairingToken,
                       test::kSigningThumbprint,
                       std::pair<std::string, boost::json::value>{"config.certificateThumbprint",
                                                                  test::kOwnerThumbprint},
                       "Сервер вернул другой сертификат", "invalid_pairing", true}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Covers the race between a poll and a new pairing. The poll starts under the old pairing and is
// answered after the new one is stored, so its answer must not change the new configuration.
TEST_F(PairingTest, BrowserPairingWhilePollInFlight_PollAnswerDropped) {
  // Arrange: a paired agent whose poll is held at the portal; the held answer would suspend it.
  SigningHarness paired;
  std::promise<void> polled;
  std::promise<void> release;
  // The future is shared because the handler keeps its own copy, and a handler that gets copied
  // cannot hold a plain future.
  auto released = release.get_future().share();
  int polls = 0;
  paired.portal->on("poll", [&, released](const test::PortalCall&) {
    // Only the first poll is held. The count also keeps polled from being set twice, which would
    // throw.
    if (++polls == 1) {
      polled.set_value();
      released.wait();
      return json::parse(test::poll_answer(3, true,
                                           R"(, "settings": {"autoSign": false, )"
                                           R"("renewTrueApi": false, "renewSuz": true, )"
                                           R"("autoPrepareFbs": false, "fiasId": null, )"
                                           R"("kpp": null})"))
          .as_object();
    }
    return json::parse(test::poll_answer(0, false)).as_object();
  });
  paired.portal->answer("claim", boost::json::serialize(claim_answer()));
  paired.service().start();
  // Waits until the first poll is inside the handler; otherwise pair() could finish before there
  // was a poll to overtake.
  polled.get_future().wait();

  // Act
  paired.service().pair(test::kSigningOrigin, test::kPairingToken, test::kSigningThumbprint);
  // The poll is released only after pair() has returned, so pair() must not wait for a running
  // poll. If it did, this test would hang.
  release.set_value();
  // Two waits of the loop give the held answer time to be dropped and the next poll time to be
  // handled before the configuration is read.
  ASSERT_TRUE(paired.waiter->await_waits(2));

  // Assert
  EXPECT_EQ(paired.config_file().at("suspended"), false);
  EXPECT_EQ(paired.config_file().at("organizationId"), 77);
  EXPECT_EQ(paired.status_code(), "paused");  // the second poll: signing off, no function
}

// Follows the whole app route: the preview shown to the user, one signature, one completion, and
// the stored result. Unlike browser pairing it ends with the functions on, since the owner's
// signature approves them in the same step.
TEST_F(PairingTest, AppPairing_PreviewThenConfirm_PairedWithApprovedFunctions) {
  // Act
  const auto preview = h.service().preview_app_pairing(test::kPairingToken);
  const auto status = h.service().complete_app_pairing(test::kPairingToken);

  // Assert
  auto shown = test::app_preview();
  // The preview returned to the app is the portal's answer with two members added at the end,
  // taken from the owner certificate that the signer lists.
  shown["certificateSubject"] = test::test_certificate(test::kOwnerThumbprint).subject;
  shown["certificateValidTo"] = "31/12/2030 23:59:59 UTC";
  EXPECT_EQ(json::to_text(preview), json::to_text(shown));
  EXPECT_EQ(status.at("code"), "ready");
  EXPECT_EQ(status.at("message"), "Подключено. Выбранные функции подтверждены УКЭП владельца");
  EXPECT_EQ(status.at("enabled"), true);
  const auto signs = h.signer->sign_calls();
  ASSERT_EQ(signs.size(), 1u);
  // The text is signed as UTF-16LE bytes, not as the UTF-8 text received in the challenge. Signing
  // other bytes would change the signature in the completion below.
  EXPECT_EQ(signs[0].content, utf8::to_utf16le(test::kPairingChallengeContent));
  // The signature is made with the certificate named in the preview, which is not the one the
  // browser tests pair with.
  EXPECT_EQ(signs[0].thumbprint, test::kOwnerThumbprint);
  EXPECT_EQ(signs[0].detached, Detached::no);
  const auto completions = h.portal->calls("pairing_complete");
  ASSERT_EQ(completions.size(), 1u);
  // The control id comes from the challenge and the signature covers the challenge's content, so
  // the completion answers that challenge alone.
  EXPECT_EQ(json::to_text(completions[0].request),
            R"({"action":"pairing_complete","pairingToken":")" + test::kPairingToken +
                R"(","deviceId":")" + test::kDeviceId +
                R"(","controlId":"5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b","signature":")" +
                test::FakeSigner::signature_of(utf8::to_utf16le(test::kPairingChallengeContent)) +
                R"(","certificateRegistrationNumber":"1027700132195"})");
  // Preview, challenge and completion all come before the device has a token. Polls are left out
  // because the loop starts once pairing succeeds and may already have sent one.
  for (const auto& call : h.portal->calls()) {
    if (call.action() != "poll") {
      EXPECT_FALSE(call.token) << call.action();
    }
  }
  const auto config = h.config_file();
  EXPECT_EQ(config.at("origin"), test::kSigningOrigin);
  EXPECT_EQ(config.at("enabled"), true);
  EXPECT_EQ(config.at("suspended"), false);
  EXPECT_EQ(config.at("controlRevision"), 1);
  EXPECT_EQ(h.store->token(), test::kDeviceToken);
  EXPECT_EQ(h.cache_file(), boost::json::object{});
  // Once the token and configuration are stored there is nothing left to resend, so the recovery
  // record is gone.
  EXPECT_FALSE(file_exists(PAIRING_FILE));
  // Confirming twice finds nothing remembered.
  EXPECT_EQ(to_string(signing_error_of([&] {
                        h.service().complete_app_pairing(test::kPairingToken);
                      }).code()),
            "invalid_pairing");
}

// The refusal is local. The list of calls covers all actions, so even a single preview or poll
// request would fail the test.
TEST_F(PairingTest, AppPreviewOfPairedAgent_AlreadyPairedWithoutPortalRequest) {
  // Arrange
  SigningHarness paired;

  // Act
  const auto error =
      signing_error_of([&] { paired.service().preview_app_pairing(test::kPairingToken); });

  // Assert
  EXPECT_EQ(error.what(),
            std::string("Агент уже привязан. Измените его функции в подключённом кабинете"));
  EXPECT_EQ(to_string(error.code()), "already_paired");
  EXPECT_TRUE(paired.portal->calls().empty());
}

// A preview alone is not kept across a restart. Without it the agent does not know what the user
// agreed to, so it refuses before asking for a challenge.
TEST_F(PairingTest, AppConfirmAfterRestart_StartAgain) {
  // Arrange
  h.service().preview_app_pairing(test::kPairingToken);
  h.restart();

  // Act
  const auto error =
      signing_error_of([&] { h.service().complete_app_pairing(test::kPairingToken); });

  // Assert
  EXPECT_EQ(error.what(), std::string("Начните подключение из кабинета заново"));
  EXPECT_EQ(to_string(error.code()), "invalid_pairing");
  EXPECT_TRUE(h.portal->calls("pairing_challenge").empty());
}

// A lost completion may or may not have been handled by the portal, so the retry must send the
// same request again instead of making a new signature.
TEST_F(PairingTest, AppCompletionLost_ResentFromRecoveryRecordWithoutSigningAgain) {
  // Arrange: the first completion never reaches the portal; the agent restarts.
  h.portal->unreachable("pairing_complete");
  h.service().preview_app_pairing(test::kPairingToken);
  EXPECT_THROW(h.service().complete_app_pairing(test::kPairingToken), PortalTransportError);
  // Read before the retry, because a successful retry deletes the file.
  const bool recovery_written = file_exists(PAIRING_FILE);
  h.restart();
  h.portal->answer("pairing_complete", boost::json::serialize(test::app_completion()));

  // Act
  h.service().preview_app_pairing(test::kPairingToken);
  const auto status = h.service().complete_app_pairing(test::kPairingToken);

  // Assert
  EXPECT_TRUE(recovery_written);
  EXPECT_EQ(status.at("code"), "ready");
  // After the restart the preview is served from the recovery record. Across both attempts there
  // is therefore one preview, one challenge and one signature, but two completions with identical
  // text.
  EXPECT_EQ(h.portal->calls("pairing_preview").size(), 1u);
  EXPECT_EQ(h.portal->calls("pairing_challenge").size(), 1u);
  EXPECT_EQ(h.signer->sign_calls().size(), 1u);
  const auto completions = h.portal->calls("pairing_complete");
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(json::to_text(completions[1].request), json::to_text(completions[0].request));
  EXPECT_FALSE(file_exists(PAIRING_FILE));
}

// A first app pairing is expected to carry revision 1, so 2 does not confirm the binding. The
// portal did answer, yet the answer is unusable, so the signed completion stays on disk for
// another try.
TEST_F(PairingTest, AppCompletionWithRevisionTwo_RefusedNothingStoredRecoveryKept) {
  // Arrange
  auto answer = test::app_completion();
  answer["config"].as_object()["controlRevision"] = 2;
  h.portal->answer("pairing_complete", boost::json::serialize(answer));
  h.service().preview_app_pairing(test::kPairingToken);

  // Act
  const auto error =
      signing_error_of([&] { h.service().complete_app_pairing(test::kPairingToken); });

  // Assert
  EXPECT_EQ(error.what(), std::string("Сервер не подтвердил выбранную привязку"));
  EXPECT_TRUE(h.store->stored().empty());
  EXPECT_FALSE(file_exists(SIGNING_CONFIG_FILE));
  EXPECT_TRUE(file_exists(PAIRING_FILE));
  EXPECT_EQ(h.status_code(), "not_configured");
}

// The failed completion is needed to get a recovery record on disk. The clock then moves 86400
// seconds, and the next preview applies the expiry rule to the stored copy.
TEST_F(PairingTest, StoredPreviewNoLongerValid_RecoveryDeleted) {
  // Arrange
  h.service().preview_app_pairing(test::kPairingToken);
  h.portal->unreachable("pairing_complete");
  EXPECT_THROW(h.service().complete_app_pairing(test::kPairingToken), PortalTransportError);
  h.clock->advance(24 * 3600);  // past the pairing's expiry

  // Act
  const auto error =
      signing_error_of([&] { h.service().preview_app_pairing(test::kPairingToken); });

  // Assert
  EXPECT_EQ(error.what(), std::string("Подключение истекло или содержит неверные данные"));
  EXPECT_FALSE(file_exists(PAIRING_FILE));
  // The count stays at the one request made before, so the refusal came from the stored preview
  // and the portal was not asked again.
  EXPECT_EQ(h.portal->calls("pairing_preview").size(), 1u);
}

// Previewing first gives the service a pairing to confirm, so the test gets past the "start again"
// refusal and reaches the stored completion.
TEST_F(PairingTest, StoredCompletionDamaged_Refused) {
  // Arrange
  h.service().preview_app_pairing(test::kPairingToken);
  // The token and preview match the current pairing; only the completion is wrong, with another
  // action and no signature. It must be refused, not sent as it stands.
  boost::json::object record{{"pairingToken", test::kPairingToken},
                             {"preview", test::app_preview()},
                             {"completion", {{"action", "claim"}}}};
  atomic_json(h.scratch / PAIRING_FILE, record);

  // Act
  const auto error =
      signing_error_of([&] { h.service().complete_app_pairing(test::kPairingToken); });

  // Assert
  EXPECT_EQ(error.what(), std::string("Сохранённое подтверждение повреждено"));
  EXPECT_EQ(to_string(error.code()), "invalid_pairing");
  EXPECT_TRUE(h.portal->calls("pairing_complete").empty());
}

// The certificate is swapped between the two steps. Confirmation has to look it up and check its
// validity itself rather than rely on what the preview found.
TEST_F(PairingTest, OwnerCertificateExpiredBeforeConfirmation_KeyUnavailable) {
  // Arrange
  h.service().preview_app_pairing(test::kPairingToken);
  auto expired = test::test_certificate(test::kOwnerThumbprint);
  expired.validTo = "14/11/2023 23:00:00 UTC";
  h.signer->set_certificates({expired});
  h.clock->advance(3600);

  // Act
  const auto error =
      signing_error_of([&] { h.service().complete_app_pairing(test::kPairingToken); });

  // Assert
  EXPECT_EQ(error.what(), std::string("Срок выбранной УКЭП истёк или не определён"));
  EXPECT_EQ(to_string(error.code()), "key_unavailable");
  EXPECT_TRUE(h.signer->sign_calls().empty());
}

// The challenge switches on renewSuz, which the preview did not show. Signing it would approve a
// function the user never saw, so the comparison has to come before the signer is called.
TEST_F(PairingTest, ChallengeForOtherFunctions_RefusedBeforeSigning) {
  // Arrange
  auto challenge = test::app_challenge();
  challenge["settings"].as_object()["renewSuz"] = true;
  h.portal->answer("pairing_challenge", boost::json::serialize(challenge));
  h.service().preview_app_pairing(test::kPairingToken);

  // Act
  const auto error =
      signing_error_of([&] { h.service().complete_app_pairing(test::kPairingToken); });

  // Assert
  EXPECT_EQ(error.what(), std::string("Подтверждение не совпадает с выбранными функциями"));
  EXPECT_TRUE(h.signer->sign_calls().empty());
  // No completion was built, so there is nothing to recover. A refusal after signing keeps the
  // file instead.
  EXPECT_FALSE(file_exists(PAIRING_FILE));
}

}  // namespace
}  // namespace lumivexora::signing
