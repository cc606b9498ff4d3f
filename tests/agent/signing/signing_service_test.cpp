#include "agent/signing/signing_service.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <fstream>
#include <future>

#include "agent/signing/portal/answer_rules.hpp"
#include "agent/signing/signing_error.hpp"
#include "agent/signing/signing_files.hpp"
#include "agent/signing/signing_loop.hpp"
#include "common/crypto.hpp"
#include "common/json.hpp"
#include "tests/support/signing_harness.hpp"

namespace lumivexora::signing {
namespace {

using namespace std::chrono_literals;
using test::cache_with;
using test::signing_error_of;
using test::SigningHarness;
using test::with_member;

constexpr char kJobId[] = "7d1f8a52-3c4b-4e5f-9a6b-1c2d3e4f5a6b";

std::vector<long long> seconds_of(const std::vector<std::chrono::milliseconds>& waits) {
  std::vector<long long> out;
  // Integer division drops parts of a second, so 10500 ms would read as 10.
  for (const auto wait : waits) out.push_back(wait.count() / 1000);
  return out;
}

TEST(SigningServiceStatus, Unpaired_NotConfiguredWithEighteenMembersInOrder) {
  // Arrange
  SigningHarness h(boost::json::object{});

  // Act
  const auto status = h.service().status();

  // Assert
  std::vector<std::string> names;
  // Collected in iteration order, which for a boost::json object is insertion order, so the
  // comparison also checks the sequence.
  for (const auto& member : status) names.emplace_back(member.key());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "supported", "configured", "enabled", "code", "message", "organizationId",
                       "organizationName", "actorName", "certificateThumbprint", "environment",
                       "autoSign", "renewTrueApi", "renewSuz", "autoPrepareFbs",
                       "settingsSupported", "controlRevision", "fiasId", "kpp"}));
  // Unpaired, the functions are null, meaning unknown, rather than false; the revision is 0 and
  // not null.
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
  // The start of the first wait marks the end of the first pass, so the absence of portal calls is
  // meaningful from here on.
  ASSERT_TRUE(h.waiter->await_waits(1));

  // Assert
  EXPECT_TRUE(h.portal->calls().empty());
  EXPECT_EQ(h.status_code(), "not_configured");
  // An unpaired agent is not an error: the loop keeps the ordinary 5 seconds and does not back
  // off.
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
  // Linux lists each thread of the process as a folder here, with the thread's name in its "comm"
  // file.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // Linux keeps at most 15 characters of a thread name, so the constant is cut to the same
    // length before comparing.
    found = found || name == std::string(LOOP_THREAD_NAME).substr(0, 15);
  }
  EXPECT_TRUE(found);
}

// --- The loop: status, suspension and back-off ----------------------------------------------

class SigningLoopTest : public ::testing::Test {
 protected:
  // Lets the loop run until it has begun its `count`-th wait.
  void run_until_wait(std::size_t count) {
    // The first call has no wait to end and only watches the loop arrive. Later calls end the
    // current wait, which sets off one more poll. Counts therefore have to rise by one from call
    // to call.
    if (h.waiter->waits().size() > 0) h.waiter->elapse();
    // A fatal failure leaves only this helper; the calling test carries on.
    ASSERT_TRUE(h.waiter->await_waits(count));
  }
  std::vector<long long> waits() const { return seconds_of(h.waiter->waits()); }
  bool suspended() const {
    // Read from disk, so it shows what would survive a restart. at() throws if a member is absent,
    // so both have to be in the file.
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
  // Seven polls, to see the wait doubling from 10 to 160 and then staying at the limit: 320 would
  // be next, but 300 is used twice.
  for (std::size_t poll = 1; poll <= 7; ++poll) run_until_wait(poll);

  // Assert
  EXPECT_EQ(waits(), (std::vector<long long>{10, 20, 40, 80, 160, 300, 300}));
  EXPECT_EQ(h.status_message(), "Функции изменились без подтверждения владельца");
  EXPECT_EQ(h.status_code(), "invalid_control");
  // Suspension does not stop the polling, as the seven waits show; it only switches signing off.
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
  // An outdated revision is refused for this poll only, and the stored permission stays in force.
  EXPECT_EQ(h.config_file().at("enabled"), true);
}

TEST_F(SigningLoopTest, JobExpiredBacksOffJobOutOfScopeSuspends) {
  // Arrange
  h.portal->answer(
      "poll", test::poll_answer(3, true,
                                test::job_member(with_member(test::fbs_job(kJobId), "expiresAt",
                                                             "2023-11-14T22:13:19Z"))));
  h.service().start();
  run_until_wait(1);
  // Kept in a variable because the second poll changes the file before the assertions run.
  const bool suspended_after_expiry = suspended();

  // Act
  h.portal->answer("poll",
                   test::poll_answer(3, true, test::job_member(test::fbs_job(kJobId, 101))));
  // Only the job differs now. An expired job leads to a back-off, while one outside the permitted
  // scope also suspends the agent.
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
  h.portal->refuse("poll", "Устройство отключено", signing::SigningCode::access_revoked);
  h.service().start();
  run_until_wait(1);
  run_until_wait(2);
  const auto revoked_status = h.status_message();

  // Act
  h.portal->answer("poll", test::poll_answer(3, true));
  run_until_wait(3);
  // The portal answers normally again, but with revision 3, which is the one that was revoked.
  // Only a higher number may lift the suspension.
  const bool suspended_at_same_revision = suspended();
  const auto status_at_same_revision = h.status_code();
  h.portal->answer("poll", test::poll_answer(4, true));
  run_until_wait(4);

  // Assert
  EXPECT_EQ(revoked_status, "Устройство отключено");
  EXPECT_TRUE(suspended_at_same_revision);
  EXPECT_EQ(status_at_same_revision, "access_revoked");
  // Two refusals give 10 and 20. The valid answer at revision 3 already brings back the 5 seconds,
  // although the agent is still suspended.
  EXPECT_EQ(waits(), (std::vector<long long>{10, 20, 5, 5}));
  EXPECT_FALSE(suspended());
  EXPECT_EQ(h.config_file().at("controlRevision"), 4);
  EXPECT_EQ(h.cache_file(), boost::json::object{});
  EXPECT_EQ(h.status_code(), "ready");
}

TEST_F(SigningLoopTest, HigherRevisionWithSettings_AdoptsThemAndVoidsOldSignatures) {
  // Arrange
  atomic_json(h.scratch / SIGNATURES_FILE, cache_with(kJobId, std::string(64, '0'), "c2ln"));
  // Revision 5 exceeds the stored 3, so changed settings are allowed. They pass through the same
  // trimming as elsewhere: the blank fiasId becomes null and " 770101001 " loses its spaces.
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
  // The planted signature was made under the former permission and must not be sent under the new
  // one.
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
  // The poll fails again, but the wait is 10 and not 300, so the resume has reset the back-off.
  EXPECT_EQ(waits().back(), 10);
  EXPECT_EQ(h.portal->calls("poll").size(), 7u);
  EXPECT_EQ(h.status_message(), "Подключение временно недоступно. Повторим проверку");
  EXPECT_EQ(h.status_code(), "connection_unavailable");
  // A connection failure says nothing about the owner's permission, so it must not suspend the
  // agent.
  EXPECT_FALSE(suspended());
}

TEST_F(SigningLoopTest, PinRequired_Suspends) {
  // Arrange
  h.portal->answer("poll", test::poll_answer(3, true, test::job_member(test::auth_job(kJobId))));
  // The poll and the job are valid; the failure arises only when the key is used.
  h.signer->fail_signing_with([] {
    throw SigningError("Ключ требует PIN или подтверждение. Автоподпись приостановлена",
                       SigningCode::pin_required);
  });

  // Act
  h.service().start();
  run_until_wait(1);

  // Assert
  EXPECT_TRUE(suspended());
  EXPECT_EQ(h.status_code(), "pin_required");
  // Nothing is cached, since the signer threw before there was a signature to store.
  EXPECT_EQ(h.cache_file(), boost::json::object{});
}

TEST_F(SigningLoopTest, PollHangs_StatusAnswersAtOnce) {
  // Arrange
  std::promise<void> polled;
  std::promise<void> answer;
  // A shared future can be copied, so the handler that captures it can be copied as well.
  auto answer_ready = answer.get_future().share();
  h.portal->on("poll", [&polled, answer_ready](const test::PortalCall&) {
    polled.set_value();
    answer_ready.wait();
    return json::parse(test::poll_answer(3, true)).as_object();
  });
  h.service().start();
  // From here the loop thread is known to be inside the portal call, which makes the status
  // request overlap it.
  polled.get_future().wait();

  // Act
  auto status = std::async(std::launch::async, [&] { return h.service().status(); });
  const bool answered = status.wait_for(5s) == std::future_status::ready;
  // Released before the checks, so the loop can finish even if the status did not arrive in time.
  answer.set_value();

  // Assert
  EXPECT_TRUE(answered);
  // The handler refers to the local promise, so the test must not end before the loop has left it
  // and begun its wait.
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
  EXPECT_EQ(to_string(error.code()), "not_configured");
}

TEST(SigningServiceUnlock, StoreRefusesOrHasNoToken_ErrorBecomesStatus) {
  // Arrange
  SigningHarness refused;
  refused.store->fail_unlock_with([] {
    throw SigningError("Нужен доступ к Связке ключей. Нажмите «Разрешить доступ» в агенте",
                       SigningCode::keychain_locked);
  });
  // A paired agent with an empty store: unlocking succeeds or is skipped, but no token turns up.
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
  // No wait was elapsed by hand, so the second poll can only come from the unlock waking the loop.
  ASSERT_TRUE(h.waiter->await_waits(2));

  // Assert
  EXPECT_EQ(status.at("code"), "checking_connection");
  EXPECT_EQ(status.at("message"), "Доступ разрешён. Проверяем подключение");
  EXPECT_EQ(h.store->unlock_calls(), 1u);
  EXPECT_EQ(h.portal->calls("poll").size(), 2u);
  // The second wait is again 5 seconds, as both polls succeeded.
  EXPECT_EQ(seconds_of(h.waiter->waits()), (std::vector<long long>{5, 5}));
}

}  // namespace
}  // namespace lumivexora::signing
