/*
 * Drives single polls of the signing service by calling tick() directly, so errors reach the test
 * as exceptions instead of becoming a loop status. A poll asks the portal for an answer, checks
 * the control revision, settings and job, signs the job's content, stores the signature in the
 * cache file and reports it with a "complete" request. The cache entry is removed only once the
 * portal confirms. The tests script the portal's answers through the harness, then inspect the
 * recorded portal and signer calls, the files and the status. The stored configuration starts at
 * control revision 3, against which the answers are measured.
 */
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <future>

#include "agent/signing/portal/answer_rules.hpp"
#include "agent/signing/signing_error.hpp"
#include "agent/signing/signing_files.hpp"
#include "agent/signing/signing_service.hpp"
#include "common/crypto.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"
#include "tests/support/signing_harness.hpp"

namespace lumivexora::signing {
namespace {

using namespace std::chrono_literals;
using test::cache_with;
using test::signing_error_of;
using test::SigningHarness;
using test::with_member;

// In lower case on purpose: the JobIdUpperCase case sends the same digits in upper case and is
// refused.
constexpr char kJobId[] = "7d1f8a52-3c4b-4e5f-9a6b-1c2d3e4f5a6b";
constexpr char kOtherJobId[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// --- Poll answers -------------------------------------------------------------------------

struct PollCase {
  const char* name;
  // An owning string, since many answers are put together at run time by helpers and no literal
  // would outlive them.
  std::string answer;
  const char* message;
  const char* code;
};

class PollAnswerTest : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollAnswerTest, Refused_ConfigurationAndCacheUnchangedNothingSigned) {
  // Arrange
  SigningHarness h;
  // Answers are scripted per action. "complete" would succeed, so a job that slipped past the
  // checks would show up as a recorded call.
  h.portal->answer("poll", GetParam().answer);
  h.portal->answer("complete", R"({"ok": true})");
  // Taken before the poll, so the later comparison covers the whole file and not just selected
  // members.
  const auto config_before = h.config_file();

  // Act
  const auto error = signing_error_of([&] { h.service().tick(); });

  // Assert
  EXPECT_EQ(error.what(), std::string(GetParam().message));
  EXPECT_EQ(to_string(error.code()), GetParam().code);
  // A refused answer must not leave a half-adopted revision or settings behind.
  EXPECT_EQ(h.config_file(), config_before);
  EXPECT_TRUE(h.signer->sign_calls().empty());
  EXPECT_TRUE(h.portal->calls("complete").empty());
}

const char kUnconfirmed[] = "Сервер не подтвердил разрешение владельца";
const char kOwnerApproval[] = "owner_approval_required";

// The cases follow the order of the checks: revision and envelope, then settings, then the job.
// Revision 2 is below the stored 3. The boolean, the text "3" and 3.0 are refused for their type,
// as JSON parsing turns 3.0 into a double even though it equals 3. At an unchanged revision the
// settings must match the stored ones; a change needs a higher number. A job carries its own
// controlRevision, so 2 inside an answer with 3 is refused too.
INSTANTIATE_TEST_SUITE_P(
    Cases, PollAnswerTest,
    ::testing::Values(
        PollCase{"RevisionBelowStored", test::poll_answer(2, true), kUnconfirmed, kOwnerApproval},
        PollCase{"RevisionBoolean", R"({"controlRevision": true, "signingEnabled": true})",
                 kUnconfirmed, kOwnerApproval},
        PollCase{"RevisionText", R"({"controlRevision": "3", "signingEnabled": true})",
                 kUnconfirmed, kOwnerApproval},
        PollCase{"RevisionFraction", R"({"controlRevision": 3.0, "signingEnabled": true})",
                 kUnconfirmed, kOwnerApproval},
        PollCase{"RevisionMissing", R"({"signingEnabled": true})", kUnconfirmed, kOwnerApproval},
        PollCase{"EnabledNumber", R"({"controlRevision": 3, "signingEnabled": 1})", kUnconfirmed,
                 kOwnerApproval},
        PollCase{"UnknownMember", test::poll_answer(3, true, R"(, "extra": 1)"), kUnconfirmed,
                 kOwnerApproval},
        PollCase{"MessageNotText", test::poll_answer(3, true, R"(, "message": 5)"), kUnconfirmed,
                 kOwnerApproval},
        PollCase{"SettingsMalformed",
                 test::poll_answer(3, true, R"(, "settings": {"autoSign": true})"),
                 "Некорректные функции агента", "invalid_control"},
        PollCase{"SameRevisionOtherSettings",
                 test::poll_answer(3, true,
                                   R"(, "settings": {"autoSign": false, "renewTrueApi": true, )"
                                   R"("renewSuz": true, "autoPrepareFbs": false, "fiasId": null, )"
                                   R"("kpp": null})"),
                 "Функции изменились без подтверждения владельца", "invalid_control"},
        PollCase{"JobNotObject", test::poll_answer(3, true, R"(, "job": "document")"),
                 "Сервер вернул некорректное задание", "invalid_job"},
        PollCase{"JobOtherRevision",
                 test::poll_answer(3, true,
                                   test::job_member(with_member(test::fbs_job(kJobId),
                                                                "controlRevision", 2))),
                 "Разрешение владельца для задания изменилось", "invalid_job"},
        PollCase{
            "JobIdUpperCase",
            test::poll_answer(
                3, true, test::job_member(test::fbs_job("7D1F8A52-3C4B-4E5F-9A6B-1C2D3E4F5A6B"))),
            "Некорректный номер задания", "invalid_job"},
        PollCase{"JobOutOfScope",
                 test::poll_answer(3, true, test::job_member(test::fbs_job(kJobId, 101))),
                 "Документ выходит за разрешённый сценарий вывода FBS", "invalid_job"},
        PollCase{"JobExpired",
                 test::poll_answer(3, true,
                                   test::job_member(with_member(test::fbs_job(kJobId), "expiresAt",
                                                                "2023-11-14T22:13:20Z"))),
                 "Срок задания истёк", "job_expired"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(SigningServicePoll, NoDeviceToken_KeychainLockedWithoutPortalRequest) {
  // Arrange
  SigningHarness h;
  h.store = std::make_shared<test::FakeCredentialStore>();  // paired, but the token is gone

  // Act
  const auto error = signing_error_of([&] { h.service().tick(); });

  // Assert
  EXPECT_EQ(error.what(), std::string("Подключение агента не найдено в связке ключей"));
  EXPECT_EQ(to_string(error.code()), "keychain_locked");
  // The token is looked up before anything is sent, so a missing one costs no request.
  EXPECT_TRUE(h.portal->calls().empty());
}

TEST(SigningServicePoll, NoJob_ReadyWithPortalMessageOrDefault) {
  // Arrange
  SigningHarness h;
  // A null job and, in the second answer, an absent one both mean there is nothing to do. The
  // empty message must give way to the default text.
  h.portal->answer("poll", test::poll_answer(3, true, R"(, "job": null, "message": "")"));

  // Act
  h.service().tick();
  // Read now because the next poll overwrites the status.
  const auto default_message = h.status_message();
  h.portal->answer("poll", test::poll_answer(3, true, R"(, "message": "Ждём заказы")"));
  h.service().tick();

  // Assert
  EXPECT_EQ(default_message, "Подключено. Ожидаем документы");
  EXPECT_EQ(h.status_message(), "Ждём заказы");
  EXPECT_EQ(h.status_code(), "ready");
  const auto calls = h.portal->calls("poll");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].origin, test::kSigningOrigin);
  EXPECT_EQ(calls[0].token, test::kDeviceToken);
  // The request body holds the action alone; the device token travels separately, as the check
  // above shows.
  EXPECT_EQ(json::to_text(calls[0].request), R"({"action":"poll"})");
}

TEST(SigningServicePoll, SigningSwitchedOff_NothingSignedStatusByChosenFunctions) {
  // Arrange
  SigningHarness with_functions;
  auto no_functions_config = test::paired_config();
  // With these three off, no function is left, because autoPrepareFbs is already false in the
  // paired configuration.
  for (const auto* flag : {"autoSign", "renewTrueApi", "renewSuz"})
    no_functions_config[flag] = false;
  SigningHarness without_functions(no_functions_config);
  // The answer offers a job although signing is off, so the test proves that the switch wins over
  // the job.
  const auto answer = test::poll_answer(3, false, test::job_member(test::auth_job(kJobId)));
  with_functions.portal->answer("poll", answer);
  without_functions.portal->answer("poll", answer);

  // Act
  with_functions.service().tick();
  without_functions.service().tick();

  // Assert
  EXPECT_EQ(with_functions.status_code(), "owner_approval_required");
  EXPECT_EQ(with_functions.status_message(), "Функции агента выключены. Требуется УКЭП владельца");
  EXPECT_EQ(without_functions.status_code(), "paused");
  EXPECT_EQ(without_functions.status_message(), "Функции агента выключены владельцем");
  // The switch is written to the file, so it holds beyond this one poll.
  EXPECT_EQ(with_functions.config_file().at("enabled"), false);
  EXPECT_EQ(with_functions.config_file().at("signingEnabled"), false);
  EXPECT_TRUE(with_functions.signer->sign_calls().empty());
}

// --- Jobs ---------------------------------------------------------------------------------

TEST(SigningServiceJobs, FbsDocument_SignedDetachedOverUtf8AndAcknowledged) {
  // Arrange
  SigningHarness h;
  const auto job = test::fbs_job(kJobId);
  h.portal->answer("poll", test::poll_answer(3, true, test::job_member(job)));
  h.portal->answer("complete", R"({"ok": true})");

  // Act
  h.service().tick();

  // Assert
  const auto content = std::string(job.at("content").as_string());
  const auto signs = h.signer->sign_calls();
  ASSERT_EQ(signs.size(), 1u);
  // The document is signed over its UTF-8 bytes exactly as received, with no conversion.
  EXPECT_EQ(signs[0].content, content);
  EXPECT_EQ(signs[0].thumbprint, test::kSigningThumbprint);
  // Detached, so the signature does not carry the document. The challenge in the next test is
  // signed attached.
  EXPECT_EQ(signs[0].detached, Detached::yes);
  const auto completes = h.portal->calls("complete");
  ASSERT_EQ(completes.size(), 1u);
  // The exact text fixes member order, and the hash is taken over the same bytes that were signed.
  EXPECT_EQ(json::to_text(completes[0].request),
            R"({"action":"complete","jobId":")" + std::string(kJobId) + R"(","sha256":")" +
                crypto::sha256_hex(content) + R"(","signature":")" +
                test::FakeSigner::signature_of(content) + R"(","controlRevision":3})");
  EXPECT_EQ(completes[0].token, test::kDeviceToken);
  // Confirmation empties the cache, as the signature is no longer needed for a resend.
  EXPECT_EQ(h.cache_file(), boost::json::object{});
  EXPECT_EQ(h.status_message(), "Документ обработан");
  EXPECT_EQ(h.status_code(), "ready");
}

TEST(SigningServiceJobs, AuthorisationChallenge_SignedAttachedOverUtf16WithPortalMessage) {
  // Arrange
  SigningHarness h;
  const auto job = test::auth_job(kJobId, "suz_auth");
  h.portal->answer("poll", test::poll_answer(3, true, test::job_member(job)));
  h.portal->answer("complete", R"({"ok": true, "message": "Доступ к СУЗ продлён"})");

  // Act
  h.service().tick();

  // Assert
  const auto signs = h.signer->sign_calls();
  ASSERT_EQ(signs.size(), 1u);
  // A challenge is converted to UTF-16LE before signing, so the signed bytes differ from those of
  // the JSON text.
  EXPECT_EQ(signs[0].content, utf8::to_utf16le(job.at("content").as_string()));
  EXPECT_EQ(signs[0].detached, Detached::no);
  EXPECT_EQ(h.status_message(), "Доступ к СУЗ продлён");
}

TEST(SigningServiceJobs, WhileSigning_StatusSaysSoAndAnswersAtOnce) {
  // Arrange
  SigningHarness h;
  h.portal->answer("poll", test::poll_answer(3, true, test::job_member(test::fbs_job(kJobId))));
  h.portal->answer("complete", R"({"ok": true})");
  // Set before the poll starts; otherwise the signature could be finished before the status is
  // asked for.
  h.signer->hold();
  auto poll = std::async(std::launch::async, [&] { h.service().tick(); });
  // Waits until the poll is inside the signer, so the status request is sure to overlap the
  // signing.
  ASSERT_TRUE(h.signer->await_sign_calls(1));

  // Act
  auto status = std::async(std::launch::async, [&] { return h.service().status(); });
  // The time limit turns a status call stuck behind the signer into a failed check instead of a
  // hung test.
  const bool answered = status.wait_for(5s) == std::future_status::ready;
  // Must come before the assertions. A failed ASSERT leaves the test, and the futures from
  // std::async wait for their threads when destroyed, which would never end with the signer still
  // held.
  h.signer->release();
  poll.get();

  // Assert
  ASSERT_TRUE(answered);
  // This result was captured during signing; the next line reads a fresh status after the poll
  // ended.
  EXPECT_EQ(status.get().at("code"), "signing");
  EXPECT_EQ(h.status_code(), "ready");
}

TEST(SigningServiceJobs, AcknowledgementLost_SameSignatureResentAfterRestartWithoutSigning) {
  // Arrange
  SigningHarness h;
  const auto job = test::fbs_job(kJobId);
  h.portal->answer("poll", test::poll_answer(3, true, test::job_member(job)));
  h.portal->unreachable("complete");
  // The signature already exists when the acknowledgement fails, which is the state the restart
  // has to recover from.
  EXPECT_THROW(h.service().tick(), PortalTransportError);
  const auto cached = h.cache_file();

  // Act
  h.restart();
  h.portal->answer("complete", R"({"ok": true})");
  h.service().tick();

  // Assert
  const auto content = std::string(job.at("content").as_string());
  EXPECT_EQ(cached, cache_with(kJobId, crypto::sha256_hex(content),
                               test::FakeSigner::signature_of(content)));
  // One call over both runs: the second poll found the job id and a matching hash in the cache and
  // skipped the signer.
  EXPECT_EQ(h.signer->sign_calls().size(), 1u);
  const auto completes = h.portal->calls("complete");
  ASSERT_EQ(completes.size(), 2u);
  // The resent request is identical, signature included, so the portal sees a repeat and not a
  // second signature.
  EXPECT_EQ(completes[1].request, completes[0].request);
  EXPECT_EQ(h.cache_file(), boost::json::object{});
}

TEST(SigningServiceJobs, CachedIdWithOtherContent_RefusedWithoutSigning) {
  // Arrange
  SigningHarness h;
  // The entry has the id of the coming job but a hash of 64 zeros, which does not match its
  // content. Reusing the signature would send one made for other content, and signing again would
  // give a single id two meanings.
  atomic_json(h.scratch / SIGNATURES_FILE, cache_with(kJobId, std::string(64, '0'), "c2ln"));
  h.portal->answer("poll", test::poll_answer(3, true, test::job_member(test::fbs_job(kJobId))));

  // Act
  const auto error = signing_error_of([&] { h.service().tick(); });

  // Assert
  EXPECT_EQ(error.what(),
            std::string("Номер задания повторно использован для другого содержимого"));
  EXPECT_EQ(to_string(error.code()), "invalid_job");
  EXPECT_TRUE(h.signer->sign_calls().empty());
  EXPECT_TRUE(h.portal->calls("complete").empty());
}

TEST(SigningServiceJobs, AnotherJobSigned_ReplacesTheCachedEntry) {
  // Arrange
  SigningHarness h;
  // This time the entry belongs to another id, so it does not block the new job and is simply
  // replaced.
  atomic_json(h.scratch / SIGNATURES_FILE, cache_with(kOtherJobId, std::string(64, '0'), "c2ln"));
  const auto job = test::auth_job(kJobId);
  h.portal->answer("poll", test::poll_answer(3, true, test::job_member(job)));
  // A refusal keeps the new entry in the file, where it can be checked; a confirmation would have
  // emptied the cache.
  h.portal->answer("complete", R"({"ok": false})");

  // Act
  const auto error = signing_error_of([&] { h.service().tick(); });

  // Assert
  const auto bytes = utf8::to_utf16le(job.at("content").as_string());
  EXPECT_EQ(error.what(), std::string("Сервер не подтвердил обработку"));
  EXPECT_EQ(to_string(error.code()), "server_error");
  EXPECT_EQ(h.cache_file(), cache_with(kJobId, job.at("sha256").as_string(),
                                       test::FakeSigner::signature_of(bytes)));
}

struct AcknowledgementCase {
  const char* name;
  const char* answer;
  const char* message;
};

class AcknowledgementTest : public ::testing::TestWithParam<AcknowledgementCase> {};

TEST_P(AcknowledgementTest, NotConfirmed_ServerErrorAndSignatureKept) {
  // Arrange
  SigningHarness h;
  h.portal->answer("poll", test::poll_answer(3, true, test::job_member(test::fbs_job(kJobId))));
  h.portal->answer("complete", GetParam().answer);

  // Act
  const auto error = signing_error_of([&] { h.service().tick(); });

  // Assert
  EXPECT_EQ(error.what(), std::string(GetParam().message));
  EXPECT_EQ(to_string(error.code()), "server_error");
  // Keeping the entry lets a later poll resend the signature without using the key again.
  EXPECT_TRUE(h.cache_file().contains(kJobId));
}

// Missing, null, 0 and "" all fail to confirm. The portal's own error text is shown if it is not
// empty; otherwise the default is used. An unknown member voids the answer even when ok is true.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcknowledgementTest,
    ::testing::Values(
        AcknowledgementCase{"OkMissing", "{}", "Сервер не подтвердил обработку"},
        AcknowledgementCase{"OkNull", R"({"ok": null})", "Сервер не подтвердил обработку"},
        AcknowledgementCase{"OkZero", R"({"ok": 0})", "Сервер не подтвердил обработку"},
        AcknowledgementCase{"OkEmptyText", R"({"ok": ""})", "Сервер не подтвердил обработку"},
        AcknowledgementCase{"PortalError", R"({"ok": false, "error": "Документ уже подписан"})",
                            "Документ уже подписан"},
        AcknowledgementCase{"EmptyError", R"({"ok": false, "error": ""})",
                            "Сервер не подтвердил обработку"},
        AcknowledgementCase{"UnknownMember", R"({"ok": true, "jobs": []})",
                            "Сервер не подтвердил обработку"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace lumivexora::signing
