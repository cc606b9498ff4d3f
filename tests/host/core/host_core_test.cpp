/*
 * Runs a whole HostCore on the fake shell and checks what comes out of it: log messages, requests,
 * views and opened addresses. A test either goes through launched() and moves the clock through
 * the timed start-up, or calls a button's handler directly and skips it. Polls wait in the fake
 * channel until the test answers them; the answer then updates the views and can release further
 * requests.
 */
#include "host/core/host_core.h"

#include <gtest/gtest.h>

#include <regex>

#include "host/core/texts.h"
#include "tests/host/core/fakes.h"

namespace host::core {
namespace {

using test::agentAnswer;
using test::healthBody;

// The fakes must be declared before the core: it is built on them, and on the way out it is
// destroyed first, while the clock its timers refer to still exists.
struct CoreWorld {
  test::FakeShell fakes;
  HostCore core;

  explicit CoreWorld(Settings settings = test::linuxSettings())
      : core(std::move(settings), HostIdentity::make(), fakes.shell()) {}
  std::vector<std::string> messages() const { return fakes.log.messages(); }
  // Answers every poll as a ready agent of this version, and the printers with none.
  void answerReady() {
    // Loops because a handler may ask again at once. Health goes first, so printers requests made
    // while it is being answered are met by the second loop.
    while (fakes.channel.answer("health", agentAnswer(200, healthBody("0.6.5")))) {
    }
    while (fakes.channel.answer("printers", agentAnswer(200, R"({"ok":true,"printers":[]})"))) {
    }
  }
};

TEST(HostCore, Launch_LinesInOrderAgentAfterATenthAndTheWindowShown) {
  CoreWorld w;

  w.core.launched();
  // Counted before the clock moves: the first four messages are written inside launched() itself,
  // the two about the agent come from the timer.
  const std::size_t launchedAt = w.messages().size();
  // The agent is due at exactly 100 ms, so 99 ms must bring no launch and the next one must.
  w.fakes.clock.advance(99);
  const int launchesBefore = w.fakes.process.launches;
  w.fakes.clock.advance(1);

  EXPECT_EQ(w.messages(),
            (std::vector<std::string>{"app_launch version=0.6.5 os=Test OS 1.0 pid=4242",
                                      "legacy_check_begin", "legacy_check_end migrated=false",
                                      "update_check_begin", "helper_launch_begin attempt=1",
                                      "helper_spawned pid=1000"}));
  EXPECT_EQ(launchedAt, 4u);
  EXPECT_EQ(launchesBefore, 0);
  EXPECT_EQ(w.fakes.channel.pendingOf("health"), 1u);  // the first poll with the start
  EXPECT_EQ(w.fakes.presenter.windowShown, 1);
  EXPECT_EQ(w.fakes.presenter.loginItems.size(), 1u);
  // The update check's GET stays unanswered, so the log holds its beginning but no result.
  EXPECT_EQ(w.fakes.updateServer.gets.size(), 1u);
}

TEST(HostCore, Launch_SecondPollSoonAfterTheFirstThenEveryThreeSeconds) {
  CoreWorld w;
  w.core.launched();
  w.fakes.clock.advance(100);
  // Answering empties the queue, so a count of 1 further down can only be a newer poll.
  ASSERT_TRUE(w.fakes.channel.answer("health", test::refused()));

  // Counted from the launch, the first poll has come by 100 ms, the second by 400 (100 + 300) and
  // the next by 3000 (400 + 2600).
  w.fakes.clock.advance(300);
  const std::size_t afterTheSecond = w.fakes.channel.pendingOf("health");
  ASSERT_TRUE(w.fakes.channel.answer("health", test::refused()));
  w.fakes.clock.advance(2600);  // three seconds after the launch

  EXPECT_EQ(afterTheSecond, 1u);
  EXPECT_EQ(w.fakes.channel.pendingOf("health"), 1u);
}

TEST(HostCore, Launch_LegacyAgentRemoved_AgentAfterSevenTenths) {
  CoreWorld w;
  // The fake reports a removal once and then clears the flag. The removal moves the agent's start
  // from 100 to 700 ms.
  w.fakes.platform.legacyAgent = true;

  w.core.launched();
  w.fakes.clock.advance(699);
  const int before = w.fakes.process.launches;
  w.fakes.clock.advance(1);

  EXPECT_EQ(before, 0);
  EXPECT_EQ(w.fakes.process.launches, 1);
  EXPECT_EQ(w.messages()[2], "legacy_check_end migrated=true");
}

TEST(HostCore, Launch_FromADiskImage_TheAlertAndStartUpGoesOn) {
  CoreWorld w;
  w.fakes.platform.diskImage = true;

  w.core.launched();
  w.fakes.clock.advance(100);

  // The fake alert is not modal and stays open here, so the launch below shows that start-up does
  // not wait for it to be closed.
  ASSERT_EQ(w.fakes.presenter.alerts.size(), 1u);
  EXPECT_EQ(w.fakes.presenter.alerts[0].title, "Переместите программу");
  EXPECT_EQ(w.fakes.process.launches, 1);
}

TEST(HostCore, Terminate_AppTerminateLastAgentEndedNothingAfter) {
  CoreWorld w;
  w.core.launched();
  w.fakes.clock.advance(100);

  w.core.terminate();
  // The repeated call must add no second line.
  w.core.terminate();
  // 1000 is the pid of the agent launched above. Its end after termination must bring neither a
  // log line nor a restart.
  w.core.agentEnded(1000, 15, 2);
  // Ten seconds cover both the one-second restart delay and several three-second polls. The one
  // health request found afterwards is the unanswered poll from start-up.
  w.fakes.clock.advance(10000);

  EXPECT_EQ(w.messages().back(), "app_terminate");
  EXPECT_EQ(w.fakes.log.messagesStartingWith("app_terminate").size(), 1u);
  EXPECT_TRUE(w.fakes.process.stoppedForGood);
  EXPECT_EQ(w.fakes.process.launches, 1);
  EXPECT_EQ(w.fakes.channel.pendingOf("health"), 1u);
}

TEST(HostCore, Identity_NewForEachHostFixedForItsLife) {
  CoreWorld a;
  CoreWorld b;
  // The form of a random UUID (version 4) in capitals: the third group begins with 4, the fourth
  // with 8, 9, A or B.
  const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");

  EXPECT_TRUE(std::regex_match(a.core.identity().launchId, uuid));
  // Two UUIDs of 36 characters back to back make 72. Asserted, because taking the second half of a
  // string shorter than 36 would throw.
  ASSERT_EQ(a.core.identity().appSecret.size(), 72u);
  EXPECT_TRUE(std::regex_match(a.core.identity().appSecret.substr(0, 36), uuid));
  EXPECT_TRUE(std::regex_match(a.core.identity().appSecret.substr(36), uuid));
  EXPECT_NE(a.core.identity().launchId, b.core.identity().launchId);
  EXPECT_NE(a.core.identity().appSecret, b.core.identity().appSecret);
  a.core.log("x");
  // The spaces around the id make sure it stands as a complete field of the line.
  EXPECT_NE(a.fakes.log.lines.back().find(" APP launch=" + a.core.identity().launchId + " "),
            std::string::npos);
}

TEST(HostCore, HandedOverArguments_NoneShowsTheWindowALinkWaitsForTheAgent) {
  CoreWorld w;
  w.core.launched();
  // Launching has already shown the window, so what follows is counted from here.
  const int shown = w.fakes.presenter.windowShown;

  w.core.argumentsHandedOver({});
  w.core.argumentsHandedOver({"ostrivel://connect?pairingToken=" + std::string(64, 'k')});
  // By now the agent is launched and its first poll is out but unanswered, so the link must still
  // be waiting. Starting the process is not enough; the ready answer releases the preview request.
  w.fakes.clock.advance(100);
  const std::size_t beforeReady = w.fakes.channel.pendingOf("hostOnly");
  w.answerReady();

  EXPECT_EQ(w.fakes.presenter.windowShown, shown + 2);  // asked for, then the pairing's
  EXPECT_EQ(beforeReady, 0u);
  ASSERT_EQ(w.fakes.channel.pendingOf("hostOnly"), 1u);
  EXPECT_EQ(w.fakes.channel.pending.back().path, "/v1/app/pairing-preview");
}

TEST(HostCore, SigningOfAReadyAgent_LineAndButtonFollowIt) {
  CoreWorld w;
  // Polls without launched(), so no start-up timers or agent launch get in the way.
  w.core.refreshPressed();
  ASSERT_TRUE(w.fakes.channel.answer(
      "health",
      agentAnswer(200, healthBody("0.6.5", R"({"configured":true,"enabled":true,)"
                                           R"("code":"keychain_locked","message":)"
                                           R"("Нужен доступ","organizationName":"ООО"})"))));

  // The line joins the agent's message and the organisation's name with a dot, while the code
  // `keychain_locked` selects the button that asks for access.
  EXPECT_EQ(w.fakes.presenter.signingLines.back(), "Подпись: Нужен доступ · ООО");
  EXPECT_EQ(w.fakes.presenter.signingButtons.back(), (ButtonView{"Разрешить доступ", true}));

  w.core.signingButtonPressed();
  // The second press falls while the first request is open and must not send another; hence
  // exactly one unlock request below.
  w.core.signingButtonPressed();
  EXPECT_EQ(w.fakes.presenter.signingButtons.back(), (ButtonView{"Ожидаем разрешение…", false}));
  ASSERT_EQ(w.fakes.channel.pendingOf("hostOnly"), 1u);
  EXPECT_EQ(w.fakes.channel.pending.back().path, "/v1/app/unlock-credentials");
  EXPECT_EQ(w.fakes.channel.pending.back().body, "{}");
  // A poll meanwhile keeps the button waiting.
  w.core.refreshPressed();
  ASSERT_TRUE(w.fakes.channel.answer(
      "health",
      agentAnswer(200, healthBody("0.6.5", R"({"configured":true,"enabled":true,)"
                                           R"("code":"keychain_locked","message":"x"})"))));
  EXPECT_EQ(w.fakes.presenter.signingButtons.back(), (ButtonView{"Ожидаем разрешение…", false}));
  // The error text of this 409 replaces the message "x" from the last poll, and the button can be
  // pressed again.
  ASSERT_TRUE(w.fakes.channel.answer(
      "hostOnly", agentAnswer(409, R"({"error":"Нужен доступ к Связке ключей"})")));

  EXPECT_EQ(w.fakes.presenter.signingButtons.back(), (ButtonView{"Разрешить доступ", true}));
  EXPECT_EQ(w.fakes.presenter.signingLines.back(), "Подпись: Нужен доступ к Связке ключей");
  EXPECT_EQ(w.fakes.channel.pendingOf("health"), 1u);  // a poll at once
  // Unlocking stays between host and agent; no page is opened on this path, unlike in the next
  // test.
  EXPECT_TRUE(w.fakes.platform.opened.empty());
}

TEST(HostCore, SigningButtonOfAPairedAgent_OpensTheIntegrationPageOnly) {
  CoreWorld w;

  // No health answer has arrived, so no locked keychain is known and the press leads to the web
  // page instead of an unlock request.
  w.core.signingButtonPressed();

  EXPECT_EQ(w.fakes.platform.opened,
            std::vector<std::string>{"https://cabinet.lumivexora.ru/app?view=integration"});
  EXPECT_TRUE(w.fakes.channel.made.empty());
}

TEST(HostCore, UnlockWithoutAnAnswer_OurFailureText) {
  CoreWorld w;
  w.core.refreshPressed();
  ASSERT_TRUE(w.fakes.channel.answer(
      "health",
      agentAnswer(200, healthBody("0.6.5", R"({"configured":true,"enabled":true,)"
                                           R"("code":"keychain_locked","message":"x"})"))));
  w.core.signingButtonPressed();

  // This reply has an error but no body, so there is no text from the agent to show and the host's
  // own wording appears.
  ASSERT_TRUE(w.fakes.channel.answer("hostOnly", test::refused()));

  EXPECT_EQ(w.fakes.presenter.signingLines.back(),
            "Подпись: Не удалось проверить доступ. Повторите попытку в приложении.");
}

TEST(HostCore, ShowLogAndPortal_TheFileRevealedOrWhyNotAndTheOrigin) {
  CoreWorld w;
  w.core.showLogRequested();
  // The first request found the file and revealed it. From here on it cannot be created, so the
  // second must raise the alert and add nothing to the revealed paths.
  w.fakes.log.fileThere = false;
  w.core.showLogRequested();
  w.core.portalRequested();

  EXPECT_EQ(w.fakes.platform.revealed, std::vector<std::string>{w.fakes.log.path()});
  ASSERT_EQ(w.fakes.presenter.alerts.size(), 1u);
  EXPECT_EQ(w.fakes.presenter.alerts[0].title, "Журнал недоступен");
  EXPECT_EQ(w.fakes.presenter.alerts[0].message, "Не удалось создать файл журнала " +
                                                     w.fakes.log.path() +
                                                     ". Проверьте, что папка доступна для записи.");
  EXPECT_EQ(w.fakes.platform.opened, std::vector<std::string>{"https://cabinet.lumivexora.ru"});
}

TEST(HostCore, LoginItem_ChangedOrTheSystemsErrorInAnAlert) {
  CoreWorld w;
  w.core.loginItemToggled(true);
  // Makes the next change fail. The fake then leaves the item enabled, so the last view must still
  // show it on although switching it off was asked for.
  w.fakes.platform.loginItemError = "Read-only file system";
  w.core.loginItemToggled(false);

  EXPECT_TRUE(w.fakes.platform.loginItem.enabled);
  ASSERT_EQ(w.fakes.presenter.alerts.size(), 1u);
  EXPECT_EQ(w.fakes.presenter.alerts[0].title, "Не удалось изменить автозапуск");
  EXPECT_EQ(w.fakes.presenter.alerts[0].message,
            "Проверьте, что папка автозапуска доступна для записи, и повторите попытку.\n\n"
            "Read-only file system");
  EXPECT_EQ(w.fakes.presenter.loginItems.back(), (LoginItemView{true, true, ""}));
}

TEST(HostCore, AgentOfAnotherVersionAfterAnUpgrade_RestartWantedOnce) {
  CoreWorld w;
  int restarts = 0;
  w.core.onRestartWanted([&restarts] { ++restarts; });
  // The agent will report 0.7.0 to a 0.6.5 host whose program on disk has been replaced. The
  // callback just counts and this state persists, so three such answers must still lead to a
  // single request for a restart.
  w.fakes.platform.replaced = true;

  for (int i = 0; i < 3; ++i) {
    w.core.refreshPressed();
    ASSERT_TRUE(w.fakes.channel.answer("health", agentAnswer(200, healthBody("0.7.0"))));
  }

  EXPECT_EQ(restarts, 1);
}

// Calls the text functions directly, without a core. The same condition is worded differently per
// system: a package for freedesktop, a DMG for macOS.
TEST(HostCore, Texts_StatusesOfEveryCondition) {
  texts::AgentCondition missing{texts::AgentState::agentMissing};
  EXPECT_EQ(texts::agentStatus(missing, Wording::freedesktop).details,
            "Переустановите приложение из исходного пакета.");
  EXPECT_EQ(texts::agentStatus(missing, Wording::macos).details,
            "Переустановите приложение из исходного DMG.");
  texts::AgentCondition refusedLaunch{texts::AgentState::launchFailed};
  // The state alone says that the launch failed; the outcome set here selects the explanation of a
  // refused program.
  refusedLaunch.launch = LaunchOutcome::refused;
  EXPECT_EQ(texts::agentStatus(refusedLaunch, Wording::freedesktop).details,
            "Система не смогла запустить программу службы: файл повреждён или не подходит для "
            "этого компьютера. Переустановите приложение.");
  // 0.6.4 differs from the version in the test settings, so the footer must use the version it is
  // given.
  EXPECT_EQ(texts::footer("0.6.4", "Linux x86-64", Wording::freedesktop),
            "Окно можно закрыть — программа останется в области уведомлений. Версия 0.6.4, Linux "
            "x86-64.");
  EXPECT_EQ(texts::trayToolTip("Агент работает"), "Агент OSTRIVEL\nАгент работает");
}

}  // namespace
}  // namespace host::core
