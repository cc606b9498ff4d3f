#include "agent/signing/signing_service.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <fstream>
#include <future>

#include "agent/signing/answer_rules.hpp"
#include "agent/signing/signing_error.hpp"
#include "agent/signing/signing_files.hpp"
#include "common/crypto.hpp"
#include "common/json.hpp"
#include "tests/support/signing_harness.hpp"

namespace lumivexora::signing {
namespace {

using namespace std::chrono_literals;
using test::SigningHarness;

constexpr char kJobId[] = "7d1f8a52-3c4b-4e5f-9a6b-1c2d3e4f5a6b";
constexpr char kOtherJobId[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

template <typename Call>
SigningError signing_error_of(Call call) {
  try {
    call();
  } catch (const SigningError& e) {
    return e;
  }
  ADD_FAILURE() << "no SigningError";
  return SigningError("", "");
}

std::vector<long long> seconds_of(const std::vector<std::chrono::milliseconds>& waits) {
  std::vector<long long> out;
  for (const auto wait : waits) out.push_back(wait.count() / 1000);
  return out;
}

boost::json::object cache_with(std::string_view job_id, std::string_view sha256,
                               std::string_view signature) {
  boost::json::object entry{{"sha256", sha256}, {"signature", signature}};
  return boost::json::object{{job_id, entry}};
}

TEST(SigningServiceStatus, Unpaired_NotConfiguredWithEighteenMembersInOrder) {
  // Arrange
  SigningHarness h(boost::json::object{});

  // Act
  const auto status = h.service().status();

  // Assert
  std::vector<std::string> names;
  for (const auto& member : status) names.emplace_back(member.key());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "supported", "configured", "enabled", "code", "message", "organizationId",
                       "organizationName", "actorName", "certificateThumbprint", "environment",
                       "autoSign", "renewTrueApi", "renewSuz", "autoPrepareFbs",
                       "settingsSupported", "controlRevision", "fiasId", "kpp"}));
  EXPECT_EQ(json::to_text(status),
            R"({"supported":true,"configured":false,"enabled":false,"code":"not_configured",)"
            R"("message":"Подпись не подключена","organizationId":null,"organizationName":null,)"
            R"("actorName":null,"certificateThumbprint":null,"environment":null,"autoSign":null,)"
            R"("renewTrueApi":null,"renewSuz":null,"autoPrepareFbs":null,)"
            R"("settingsSupported":true,"controlRevision":0,"fiasId":null,"kpp":null})");
}

TEST(SigningServiceStatus, Paired_ShowsTheStoredConfiguration) {
  // Arrange
  SigningHarness h;

  // Act
  const auto status = h.service().status();

  // Assert
  EXPECT_EQ(status.at("configured"), true);
  EXPECT_EQ(status.at("enabled"), true);
  EXPECT_EQ(status.at("organizationId"), 42);
  EXPECT_EQ(status.at("organizationName"), "ООО \"Ромашка\"");
  EXPECT_EQ(status.at("controlRevision"), 3);
  EXPECT_EQ(status.at("autoPrepareFbs"), false);
}

TEST(SigningServiceLoop, Unpaired_NoPortalRequestAndStillNotConfigured) {
  // Arrange
  SigningHarness h(boost::json::object{});

  // Act
  h.service().start();
  ASSERT_TRUE(h.waiter->await_waits(1));

  // Assert
  EXPECT_TRUE(h.portal->calls().empty());
  EXPECT_EQ(h.status_code(), "not_configured");
  EXPECT_EQ(seconds_of(h.waiter->waits()), (std::vector<long long>{5}));
}

TEST(SigningServiceLoop, Started_RunsOnThreadNamedOstrivelSigning) {
  // Arrange
  SigningHarness h(boost::json::object{});

  // Act
  h.service().start();
  ASSERT_TRUE(h.waiter->await_waits(1));

  // Assert
  bool found = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    found = found || name == std::string(LOOP_THREAD_NAME).substr(0, 15);
  }
  EXPECT_TRUE(found);
}

// --- Poll answers -------------------------------------------------------------------------

struct PollCase {
  const char* name;
  std::string answer;
  const char* message;
  const char* code;
};

class PollAnswerTest : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollAnswerTest, Refused_ConfigurationAndCacheUnchangedNothingSigned) {
  // Arrange
  SigningHarness h;
  h.portal->answer("poll", GetParam().answer);
  h.portal->answer("complete", R"({"ok": true})");
  const auto config_before = h.config_file();

  // Act
  const auto error = signing_error_of([&] { h.service().tick(); });

  // Assert
  EXPECT_EQ(error.what(), std::string(GetParam().message));
  EXPECT_EQ(error.code(), GetParam().code);
  EXPECT_EQ(h.config_file(), config_before);
  EXPECT_TRUE(h.signer->sign_calls().empty());
  EXPECT_TRUE(h.portal->calls("complete").empty());
}

const char kUnconfirmed[] = "Сервер не подтвердил разрешение владельца";
const char kOwnerApproval[] = "owner_approval_required";

boost::json::object with(boost::json::object job, std::string_view name, boost::json::value value) {
  job[name] = std::move(value);
  return job;
}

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
        PollCase{
            "JobOtherRevision",
            test::poll_answer(3, true,
                              test::job_member(with(test::fbs_job(kJobId), "controlRevision", 2))),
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
                                   test::job_member(with(test::fbs_job(kJobId), "expiresAt",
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
  EXPECT_EQ(error.code(), "keychain_locked");
  EXPECT_TRUE(h.portal->calls().empty());
}

TEST(SigningServicePoll, NoJob_ReadyWithPortalMessageOrDefault) {
  // Arrange
  SigningHarness h;
  h.portal->answer("poll", test::poll_answer(3, true, R"(, "job": null, "message": "")"));

  // Act
  h.service().tick();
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
  EXPECT_EQ(json::to_text(calls[0].request), R"({"action":"poll"})");
}

TEST(SigningServicePoll, SigningSwitchedOff_NothingSignedStatusByChosenFunctions) {
  // Arrange
  SigningHarness with_functions;
  auto no_functions_config = test::paired_config();
  for (const auto* flag : {"autoSign", "renewTrueApi", "renewSuz"})
    no_functions_config[flag] = false;
  SigningHarness without_functions(no_functions_config);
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
  EXPECT_EQ(signs[0].content, content);
  EXPECT_EQ(signs[0].thumbprint, test::kSigningThumbprint);
  EXPECT_EQ(signs[0].detached, Detached::yes);
  const auto completes = h.portal->calls("complete");
  ASSERT_EQ(completes.size(), 1u);
  EXPECT_EQ(json::to_text(completes[0].request),
            R"({"action":"complete","jobId":")" + std::string(kJobId) + R"(","sha256":")" +
                crypto::sha256_hex(content) + R"(","signature":")" +
                test::FakeSigner::signature_of(content) + R"(","controlRevision":3})");
  EXPECT_EQ(completes[0].token, test::kDeviceToken);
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
  EXPECT_EQ(signs[0].content, utf16le(job.at("content").as_string()));
  EXPECT_EQ(signs[0].detached, Detached::no);
  EXPECT_EQ(h.status_message(), "Доступ к СУЗ продлён");
}

TEST(SigningServiceJobs, WhileSigning_StatusSaysSoAndAnswersAtOnce) {
  // Arrange
  SigningHarness h;
  h.portal->answer("poll", test::poll_answer(3, true, test::job_member(test::fbs_job(kJobId))));
  h.portal->answer("complete", R"({"ok": true})");
  h.signer->hold();
  auto poll = std::async(std::launch::async, [&] { h.service().tick(); });
  ASSERT_TRUE(h.signer->await_sign_calls(1));

  // Act
  auto status = std::async(std::launch::async, [&] { return h.service().status(); });
  const bool answered = status.wait_for(5s) == std::future_status::ready;
  h.signer->release();
  poll.get();

  // Assert
  ASSERT_TRUE(answered);
  EXPECT_EQ(status.get().at("code"), "signing");
  EXPECT_EQ(h.status_code(), "ready");
}

TEST(SigningServiceJobs, AcknowledgementLost_SameSignatureResentAfterRestartWithoutSigning) {
  // Arrange
  SigningHarness h;
  const auto job = test::fbs_job(kJobId);
  h.portal->answer("poll", test::poll_answer(3, true, test::job_member(job)));
  h.portal->unreachable("complete");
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
  EXPECT_EQ(h.signer->sign_calls().size(), 1u);
  const auto completes = h.portal->calls("complete");
  ASSERT_EQ(completes.size(), 2u);
  EXPECT_EQ(completes[1].request, completes[0].request);
  EXPECT_EQ(h.cache_file(), boost::json::object{});
}

TEST(SigningServiceJobs, CachedIdWithOtherContent_RefusedWithoutSigning) {
  // Arrange
  SigningHarness h;
  atomic_json(h.scratch / SIGNATURES_FILE, cache_with(kJobId, std::string(64, '0'), "c2ln"));
  h.portal->answer("poll", test::poll_answer(3, true, test::job_member(test::fbs_job(kJobId))));

  // Act
  const auto error = signing_error_of([&] { h.service().tick(); });

  // Assert
  EXPECT_EQ(error.what(),
            std::string("Номер задания повторно использован для другого содержимого"));
  EXPECT_EQ(error.code(), "invalid_job");
  EXPECT_TRUE(h.signer->sign_calls().empty());
  EXPECT_TRUE(h.portal->calls("complete").empty());
}

TEST(SigningServiceJobs, AnotherJobSigned_ReplacesTheCachedEntry) {
  // Arrange
  SigningHarness h;
  atomic_json(h.scratch / SIGNATURES_FILE, cache_with(kOtherJobId, std::string(64, '0'), "c2ln"));
  const auto job = test::auth_job(kJobId);
  h.portal->answer("poll", test::poll_answer(3, true, test::job_member(job)));
  h.portal->answer("complete", R"({"ok": false})");

  // Act
  const auto error = signing_error_of([&] { h.service().tick(); });

  // Assert
  const auto bytes = utf16le(job.at("content").as_string());
  EXPECT_EQ(error.what(), std::string("Сервер не подтвердил обработку"));
  EXPECT_EQ(error.code(), "server_error");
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
  EXPECT_EQ(error.code(), "server_error");
  EXPECT_TRUE(h.cache_file().contains(kJobId));
}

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

// --- The loop: status, suspension and back-off ----------------------------------------------

class SigningLoopTest : public ::testing::Test {
 protected:
  // Lets the loop run until it has begun its `count`-th wait.
  void run_until_wait(std::size_t count) {
    if (h.waiter->waits().size() > 0) h.waiter->elapse();
    ASSERT_TRUE(h.waiter->await_waits(count));
  }
  std::vector<long long> waits() const { return seconds_of(h.waiter->waits()); }
  bool suspended() const {
    const auto config = h.config_file();
    return config.at("suspended") == true && config.at("enabled") == false;
  }

  SigningHarness h;
};

TEST_F(SigningLoopTest, SameRevisionOtherSettings_SuspendedEveryPollWaitsGrowTo300) {
  // Arrange
  h.portal->answer("poll", test::poll_answer(3, true,
                                             R"(, "settings": {"autoSign": true, )"
                                             R"("renewTrueApi": false, "renewSuz": true, )"
                                             R"("autoPrepareFbs": false, "fiasId": null, )"
                                             R"("kpp": null})"));

  // Act
  h.service().start();
  for (std::size_t poll = 1; poll <= 7; ++poll) run_until_wait(poll);

  // Assert
  EXPECT_EQ(waits(), (std::vector<long long>{10, 20, 40, 80, 160, 300, 300}));
  EXPECT_EQ(h.status_message(), "Функции изменились без подтверждения владельца");
  EXPECT_EQ(h.status_code(), "invalid_control");
  EXPECT_TRUE(suspended());
  EXPECT_EQ(h.service().status().at("enabled"), false);
  EXPECT_EQ(h.config_file().at("renewTrueApi"), true);  // nothing else changed
}

TEST_F(SigningLoopTest, RevisionBelowStored_BacksOffWithoutSuspension) {
  // Arrange
  h.portal->answer("poll", test::poll_answer(2, true));

  // Act
  h.service().start();
  run_until_wait(1);
  run_until_wait(2);

  // Assert
  EXPECT_EQ(waits(), (std::vector<long long>{10, 20}));
  EXPECT_EQ(h.status_code(), "owner_approval_required");
  EXPECT_EQ(h.config_file().at("enabled"), true);
}

TEST_F(SigningLoopTest, JobExpiredBacksOffJobOutOfScopeSuspends) {
  // Arrange
  h.portal->answer("poll",
                   test::poll_answer(3, true,
                                     test::job_member(with(test::fbs_job(kJobId), "expiresAt",
                                                           "2023-11-14T22:13:19Z"))));
  h.service().start();
  run_until_wait(1);
  const bool suspended_after_expiry = suspended();

  // Act
  h.portal->answer("poll",
                   test::poll_answer(3, true, test::job_member(test::fbs_job(kJobId, 101))));
  run_until_wait(2);

  // Assert
  EXPECT_FALSE(suspended_after_expiry);
  EXPECT_TRUE(suspended());
  EXPECT_EQ(h.status_message(), "Документ выходит за разрешённый сценарий вывода FBS");
  EXPECT_EQ(h.status_code(), "invalid_job");
  EXPECT_TRUE(h.signer->sign_calls().empty());
}

TEST_F(SigningLoopTest, AccessRevoked_StaysSuspendedUntilHigherRevision) {
  // Arrange
  atomic_json(h.scratch / SIGNATURES_FILE, cache_with(kJobId, std::string(64, '0'), "c2ln"));
  h.portal->refuse("poll", "Устройство отключено", "access_revoked");
  h.service().start();
  run_until_wait(1);
  run_until_wait(2);
  const auto revoked_status = h.status_message();

  // Act
  h.portal->answer("poll", test::poll_answer(3, true));
  run_until_wait(3);
  const bool suspended_at_same_revision = suspended();
  const auto status_at_same_revision = h.status_code();
  h.portal->answer("poll", test::poll_answer(4, true));
  run_until_wait(4);

  // Assert
  EXPECT_EQ(revoked_status, "Устройство отключено");
  EXPECT_TRUE(suspended_at_same_revision);
  EXPECT_EQ(status_at_same_revision, "access_revoked");
  EXPECT_EQ(waits(), (std::vector<long long>{10, 20, 5, 5}));
  EXPECT_FALSE(suspended());
  EXPECT_EQ(h.config_file().at("controlRevision"), 4);
  EXPECT_EQ(h.cache_file(), boost::json::object{});
  EXPECT_EQ(h.status_code(), "ready");
}

TEST_F(SigningLoopTest, HigherRevisionWithSettings_AdoptsThemAndVoidsOldSignatures) {
  // Arrange
  atomic_json(h.scratch / SIGNATURES_FILE, cache_with(kJobId, std::string(64, '0'), "c2ln"));
  h.portal->answer("poll", test::poll_answer(5, true,
                                             R"(, "settings": {"autoSign": true, )"
                                             R"("renewTrueApi": false, "renewSuz": false, )"
                                             R"("autoPrepareFbs": false, "fiasId": "  ", )"
                                             R"("kpp": " 770101001 "})"));

  // Act
  h.service().start();
  run_until_wait(1);

  // Assert
  const auto config = h.config_file();
  EXPECT_EQ(config.at("controlRevision"), 5);
  EXPECT_EQ(config.at("renewTrueApi"), false);
  EXPECT_EQ(config.at("fiasId"), nullptr);
  EXPECT_EQ(config.at("kpp"), "770101001");
  EXPECT_EQ(h.cache_file(), boost::json::object{});
  EXPECT_EQ(h.status_code(), "ready");
}

TEST_F(SigningLoopTest, PortalUnreachable_ConnectionUnavailableAndResumeStartsBackOffAgain) {
  // Arrange
  h.portal->unreachable("poll");
  h.service().start();
  for (std::size_t poll = 1; poll <= 6; ++poll) run_until_wait(poll);
  const auto before_resume = waits();

  // Act
  h.service().resume_after_sleep();
  ASSERT_TRUE(h.waiter->await_waits(7));

  // Assert
  EXPECT_EQ(before_resume, (std::vector<long long>{10, 20, 40, 80, 160, 300}));
  EXPECT_EQ(waits().back(), 10);
  EXPECT_EQ(h.portal->calls("poll").size(), 7u);
  EXPECT_EQ(h.status_message(), "Подключение временно недоступно. Повторим проверку");
  EXPECT_EQ(h.status_code(), "connection_unavailable");
  EXPECT_FALSE(suspended());
}

TEST_F(SigningLoopTest, PinRequired_Suspends) {
  // Arrange
  h.portal->answer("poll", test::poll_answer(3, true, test::job_member(test::auth_job(kJobId))));
  h.signer->fail_signing_with([] {
    throw SigningError("Ключ требует PIN или подтверждение. Автоподпись приостановлена",
                       "pin_required");
  });

  // Act
  h.service().start();
  run_until_wait(1);

  // Assert
  EXPECT_TRUE(suspended());
  EXPECT_EQ(h.status_code(), "pin_required");
  EXPECT_EQ(h.cache_file(), boost::json::object{});
}

TEST_F(SigningLoopTest, PollHangs_StatusAnswersAtOnce) {
  // Arrange
  std::promise<void> polled;
  std::promise<void> answer;
  auto answer_ready = answer.get_future().share();
  h.portal->on("poll", [&polled, answer_ready](const test::PortalCall&) {
    polled.set_value();
    answer_ready.wait();
    return json::parse(test::poll_answer(3, true)).as_object();
  });
  h.service().start();
  polled.get_future().wait();

  // Act
  auto status = std::async(std::launch::async, [&] { return h.service().status(); });
  const bool answered = status.wait_for(5s) == std::future_status::ready;
  answer.set_value();

  // Assert
  EXPECT_TRUE(answered);
  ASSERT_TRUE(h.waiter->await_waits(1));
}

// --- Credential unlock ----------------------------------------------------------------------

TEST(SigningServiceUnlock, Unpaired_NotConfigured) {
  // Arrange
  SigningHarness h(boost::json::object{});

  // Act
  const auto error = signing_error_of([&] { h.service().unlock_credentials(); });

  // Assert
  EXPECT_EQ(error.what(), std::string("Сначала подключите агент в кабинете"));
  EXPECT_EQ(error.code(), "not_configured");
}

TEST(SigningServiceUnlock, StoreRefusesOrHasNoToken_ErrorBecomesStatus) {
  // Arrange
  SigningHarness refused;
  refused.store->fail_unlock_with([] {
    throw SigningError("Нужен доступ к Связке ключей. Нажмите «Разрешить доступ» в агенте",
                       "keychain_locked");
  });
  SigningHarness empty;
  empty.store = std::make_shared<test::FakeCredentialStore>();

  // Act
  const auto refusal = signing_error_of([&] { refused.service().unlock_credentials(); });
  const auto missing = signing_error_of([&] { empty.service().unlock_credentials(); });

  // Assert
  EXPECT_EQ(refused.status_message(), refusal.what());
  EXPECT_EQ(refused.status_code(), "keychain_locked");
  EXPECT_EQ(missing.what(), std::string("Подключение агента не найдено в Связке ключей"));
  EXPECT_EQ(empty.status_message(), missing.what());
}

TEST(SigningServiceUnlock, Unlocked_CheckingConnectionThenPollsAtOnce) {
  // Arrange
  SigningHarness h;
  h.portal->answer("poll", test::poll_answer(3, true));
  h.service().start();
  ASSERT_TRUE(h.waiter->await_waits(1));

  // Act
  const auto status = h.service().unlock_credentials();
  ASSERT_TRUE(h.waiter->await_waits(2));

  // Assert
  EXPECT_EQ(status.at("code"), "checking_connection");
  EXPECT_EQ(status.at("message"), "Доступ разрешён. Проверяем подключение");
  EXPECT_EQ(h.store->unlock_calls(), 1u);
  EXPECT_EQ(h.portal->calls("poll").size(), 2u);
  EXPECT_EQ(seconds_of(h.waiter->waits()), (std::vector<long long>{5, 5}));
}

}  // namespace
}  // namespace lumivexora::signing
