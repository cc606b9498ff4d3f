/*
 * Tests AgentMonitor with each of its collaborators faked, so no process, socket or real time is
 * involved. A test asks the monitor for a poll, which leaves a "health" request pending in the
 * fake channel, and then answers it by hand. What the monitor made of the answer is read from the
 * presenter's last status, the log lines, the requests still pending and the calls FakeLifecycle
 * has recorded. Failure counts and "logged once" state live in the monitor, so the order and
 * number of polls within a test matter.
 */
#include "host/core/agent_monitor.h"

#include <gtest/gtest.h>

#include "tests/host/core/fakes.h"

namespace host::core {
namespace {

using test::agentAnswer;
using test::healthBody;

// The fields isRunning, ending and since are what the monitor is told about the agent; a test sets
// them before polling. The others record what the monitor asked for, and nothing is really started
// or stopped: after start(), running() still returns what the test has set.
class FakeLifecycle final : public AgentLifecycle {
 public:
  int starts = 0;
  bool isRunning = true;
  bool ending = false;
  // Already past the 15 s that a running agent gets before it may be replaced; it also appears as
  // helper_elapsed_s=20.000 in the service_ready line.
  std::optional<double> since = 20.0;
  std::vector<std::int64_t> replaced;
  std::vector<std::int64_t> staleStops;

  void start() override { ++starts; }
  bool running() const override { return isRunning; }
  std::optional<double> secondsSinceStart() const override { return since; }
  bool keepsEnding() const override { return ending; }
  void replaceUnresponsive(std::int64_t failedPolls) override { replaced.push_back(failedPolls); }
  void stopStaleAgent(std::int64_t pid) override { staleStops.push_back(pid); }
};

// Members are built in the order of declaration, so the log follows the sink and clock it uses,
// and the monitor follows everything passed to it. The one clock is passed to the monitor twice,
// so a single advance() moves both uses. Tests may change settings, agent or platform after
// construction and expect the next poll to see it.
struct MonitorWorld {
  Settings settings = test::linuxSettings();
  test::FakeClock clock;
  test::FakeChannel channel;
  test::FakePresenter presenter;
  test::FakePlatform platform;
  test::FakeLog sink;
  DiagnosticLog log{sink, clock, "L"};
  FakeLifecycle agent;
  AgentMonitor monitor{settings, channel, agent, presenter, platform, clock, clock, log};
  std::vector<SigningStatus> signings;
  int restarts = 0;

  MonitorWorld() {
    monitor.onSigning([this](const SigningStatus& s) { signings.push_back(s); });
    monitor.onRestartWanted([this] { ++restarts; });
  }
  // One poll answered with `reply`.
  void poll(AgentReply reply) {
    monitor.refreshStatus();
    ASSERT_TRUE(channel.answer("health", std::move(reply)));
  }
  // Answers with the version from settings, so the agent counts as the matching one. `signing` is
  // JSON text, not a plain string.
  void pollReady(const std::string& signing = "null") {
    poll(agentAnswer(200, healthBody(settings.appVersion, signing)));
  }
};

// The parameters are uid then pid, but the peer is filled as pid then uid. A pid of 0 stands for
// one that could not be found and is logged as unknown.
AgentReply fromStranger(AgentReply reply, std::uint32_t uid = 65534, std::int64_t pid = 0) {
  reply.peer = {Holder::stranger, pid, uid};
  return reply;
}

// Two equal polls are needed to show what happens once and what repeats: service_ready and
// health_result are logged once, while the refreshing mark goes on and off for each poll.
TEST(AgentMonitor, ReadyAgent_GreenDetailsPrintersAndServiceReadyOnce) {
  MonitorWorld w;

  w.pollReady();
  w.pollReady();

  EXPECT_EQ(w.presenter.status(), (StatusView{true, Tint::green, "Агент работает",
                                              "Версия 0.6.5 · x86_64 · устройство dev-1"}));
  EXPECT_TRUE(w.monitor.ready());
  EXPECT_EQ(w.sink.messagesStartingWith("service_ready").size(), 1u);
  EXPECT_EQ(w.sink.messagesStartingWith("service_ready")[0],
            "service_ready helper_elapsed_s=20.000");
  // The first poll's printers request is still unanswered, so the second poll must not add
  // another.
  EXPECT_EQ(w.channel.pendingOf("printers"), 1u);  // one at a time
  EXPECT_EQ(w.sink.messagesStartingWith("health_result").size(), 1u);
  EXPECT_EQ(w.presenter.refreshing, (std::vector<bool>{true, false, true, false}));
}

// Each case gets a new world, which is why failures=1 holds throughout. With status 500 the body
// is valid and is logged so, yet the poll still counts as failed.
TEST(AgentMonitor, BadAnswers_StartingAndTheSupervisorAsked) {
  struct Case {
    const char* name;
    AgentReply reply;
    const char* diagnostic;
  };
  const std::string valid = healthBody("0.6.5");
  std::string noFormats = valid;
  // Renames the key, 9 characters with its quotes, so the body remains good JSON that lacks a
  // required member.
  noFormats.replace(noFormats.find("\"formats\""), 9, "\"format\"");
  const std::vector<Case> cases{
      {"refused", test::refused(), "http=0 error=QNetworkReply:1 valid=false version=none"},
      {"status 500", agentAnswer(500, valid), "http=500 error=none:0 valid=true version=0.6.5"},
      {"ok false", agentAnswer(200, R"({"ok":false})"),
       "http=200 error=none:0 valid=false version=none"},
      {"no formats", agentAnswer(200, noFormats), "http=200 error=none:0 valid=false version=none"},
      {"garbled", agentAnswer(200, valid.substr(0, valid.size() / 2)),
       "http=200 error=none:0 valid=false version=none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MonitorWorld w;
    w.agent.isRunning = false;

    w.poll(c.reply);

    EXPECT_EQ(w.presenter.status().title, "Служба запускается…");
    EXPECT_EQ(w.presenter.status().details, "Приложение повторит подключение автоматически.");
    EXPECT_FALSE(w.monitor.ready());
    EXPECT_EQ(w.agent.starts, 1);
    ASSERT_EQ(w.sink.messagesStartingWith("health_result").size(), 1u);
    // The fake clock doesn't move between request and answer, hence request_s=0.000.
    EXPECT_TRUE(w.sink.messagesStartingWith("health_result")[0].starts_with(
        std::string("health_result ") + c.diagnostic + " request_s=0.000 failures=1"));
  }
}

// Logging thins out while the failures go on: 20 polls give 3 lines.
TEST(AgentMonitor, TwentyRefused_LoggedAtTheFirstTenthAndTwentieth) {
  MonitorWorld w;
  w.agent.isRunning = false;

  for (int i = 0; i < 20; ++i) w.poll(test::refused());

  const auto results = w.sink.messagesStartingWith("health_result");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].ends_with(" failures=1"));
  EXPECT_TRUE(results[1].ends_with(" failures=10"));
  EXPECT_TRUE(results[2].ends_with(" failures=20"));
}

TEST(AgentMonitor, KeepsEnding_TheWindowSaysThePortIsLikelyTaken) {
  MonitorWorld w;
  w.agent.isRunning = false;
  w.agent.ending = true;

  w.poll(test::refused());

  EXPECT_EQ(w.presenter.status().details,
            "Служба завершается сразу после запуска; чаще всего порт 43127 занят другой "
            "программой. Причина записана в журнале.");
}

// The peer decides here, not the body: the first answer carries the right version and still counts
// as a stranger's. The second is garbage and ends the same way, without another port_taken line.
TEST(AgentMonitor, StrangerOnThePort_RedPortTakenNothingStartedAndLoggedOnce) {
  MonitorWorld w;

  w.poll(fromStranger(agentAnswer(200, healthBody("0.6.5"))));
  w.poll(fromStranger(agentAnswer(200, "garbage")));

  EXPECT_EQ(w.presenter.status().tint, Tint::red);
  EXPECT_EQ(w.presenter.status().title, "Порт 43127 занят другой программой");
  EXPECT_FALSE(w.monitor.ready());
  EXPECT_EQ(w.agent.starts, 0);
  EXPECT_EQ(w.channel.pendingOf("printers"), 0u);
  EXPECT_EQ(w.sink.messagesStartingWith("port_taken"),
            std::vector<std::string>{"port_taken uid=65534 pid=unknown"});
}

TEST(AgentMonitor, OtherVersionFromAStranger_OldServiceUnlessItIsNoVersion) {
  MonitorWorld w;

  w.poll(fromStranger(agentAnswer(200, healthBody("0.6.4")), 1000, 55));
  // Kept as a copy because status() gives the latest status, which the next poll replaces.
  const StatusView old = w.presenter.status();
  w.poll(fromStranger(agentAnswer(200, healthBody("<b>1.0</b>\\n" + std::string(5000, 'v')))));

  EXPECT_EQ(old, (StatusView{false, Tint::orange, "Найдена старая служба версии 0.6.4",
                             "Завершите старую версию программы и снова откройте эту."}));
  EXPECT_EQ(w.presenter.status().title, "Порт 43127 занят другой программой");
  const auto results = w.sink.messagesStartingWith("health_result");
  ASSERT_EQ(results.size(), 2u);
  // The stranger's text is replaced by "invalid" in the log, so markup or thousands of characters
  // from another program don't get there.
  EXPECT_TRUE(
      results[1].starts_with("health_result http=200 error=none:0 valid=true "
                             "version=invalid "));
  EXPECT_EQ(w.agent.starts, 0);
}

// The version matches, so it is the peer's kind that leads to the stop. The pid handed on is the
// peer's, 321.
TEST(AgentMonitor, StaleAgentOnThePort_AskedToEndAndSaidSo) {
  MonitorWorld w;
  AgentReply reply = agentAnswer(200, healthBody("0.6.5"));
  reply.peer = {Holder::staleAgent, 321, 1000};

  w.poll(reply);

  EXPECT_EQ(w.agent.staleStops, std::vector<std::int64_t>{321});
  EXPECT_EQ(w.presenter.status().details,
            "Завершаем службу, которая осталась от прошлого запуска программы.");
}

// The same answer has two outcomes, decided by whether the platform says the program was replaced.
// Of the three polls, the last two see the replacement, but the restart is asked for once.
TEST(AgentMonitor, OwnAgentOfAnotherVersion_RestartWhenReplacedElseRedMismatch) {
  MonitorWorld w;
  w.poll(agentAnswer(200, healthBody("0.7.0")));
  EXPECT_EQ(w.presenter.status().title, "Версия службы не совпадает с программой");
  EXPECT_EQ(w.restarts, 0);

  w.platform.replaced = true;
  w.poll(agentAnswer(200, healthBody("0.7.0")));
  w.poll(agentAnswer(200, healthBody("0.7.0")));

  EXPECT_EQ(w.restarts, 1);
  EXPECT_EQ(w.presenter.status().title, "Программа обновлена");
  EXPECT_EQ(w.sink.messagesStartingWith("agent_version_mismatch"),
            std::vector<std::string>{"agent_version_mismatch version=0.7.0"});
  EXPECT_EQ(w.sink.messagesStartingWith("host_restart"),
            std::vector<std::string>{"host_restart reason=program_replaced"});
}

// Both limits must be passed. Six failures are enough by count, but at 10 s the agent is too
// young; at 16 s the seventh failure has it replaced, and the count 7 is handed on.
TEST(AgentMonitor, RunningAgentLeavingPollsUnanswered_ReplacedAfterFiveAndFifteenSeconds) {
  MonitorWorld w;
  w.agent.since = 10.0;
  for (int i = 0; i < 6; ++i) w.poll(test::refused());
  EXPECT_TRUE(w.agent.replaced.empty());  // not yet 15 s since its start

  w.agent.since = 16.0;
  w.poll(test::refused());

  EXPECT_EQ(w.agent.replaced, std::vector<std::int64_t>{7});
  EXPECT_EQ(w.presenter.status().title, "Служба не отвечает");
  // A new start counts again from nothing.
  w.monitor.agentLaunching();
  // The fake's age is still 16 s, so it is the cleared count alone, 4 of the 5 needed, that holds
  // back a second replacement.
  for (int i = 0; i < 4; ++i) w.poll(test::refused());
  EXPECT_EQ(w.agent.replaced.size(), 1u);
}

// Three rounds: a good list, a list whose printer lacks isDefault, and a 503 with an error text.
// Each printers request must be answered before the next ready poll can send another.
TEST(AgentMonitor, Printers_RowsOnAGoodAnswerAndTheOldRowsOtherwise) {
  MonitorWorld w;
  w.pollReady();
  ASSERT_TRUE(w.channel.answer(
      "printers",
      agentAnswer(200, R"({"ok":true,"printers":[{"name":"Zebra","isDefault":true,)"
                       R"("makeAndModel":"ZD","dpi":203},{"name":"TSC","isDefault":false,)"
                       R"("state":"stopped","acceptingJobs":false}]})")));
  // Copied now, to compare with the rows after the two bad answers.
  const auto rows = w.presenter.rows;
  w.pollReady();
  ASSERT_TRUE(
      w.channel.answer("printers", agentAnswer(200, R"({"ok":true,"printers":[{"name":"P"}]})")));
  w.pollReady();
  ASSERT_TRUE(w.channel.answer("printers",
                               agentAnswer(503, R"({"ok":false,"code":"print_failed",)"
                                                R"("error":"Служба печати CUPS не запущена"})")));

  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<std::string>{"Zebra  ·  по умолчанию",
                                             "TSC  ·  приостановлен  ·  не принимает задания"}));
  EXPECT_EQ(w.presenter.rows, rows);  // neither the bad list nor the refusal replaced them
  EXPECT_EQ(w.presenter.emptyText, "Принтеры не подключены. Подпись работает без принтера.");
  // The one note comes from the 503's error text; the malformed list adds none.
  EXPECT_EQ(w.presenter.printersNotes, std::vector<std::string>{"Служба печати CUPS не запущена"});
  const auto results = w.sink.messagesStartingWith("printers_result");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[1].starts_with("printers_result http=200 error=none:0 valid=false count=0"));
}

TEST(AgentMonitor, SameGoodListTwice_LoggedOnce) {
  MonitorWorld w;
  for (int i = 0; i < 2; ++i) {
    w.pollReady();
    ASSERT_TRUE(w.channel.answer("printers", agentAnswer(200, R"({"ok":true,"printers":[]})")));
  }

  EXPECT_EQ(w.sink.messagesStartingWith("printers_result").size(), 1u);
  // An empty list is a good answer: the rows are set and empty, which differs from rows never set.
  EXPECT_EQ(w.presenter.rows, std::vector<std::string>{});
}

TEST(AgentMonitor, Signing_HandedOnFromEveryReadyPoll) {
  MonitorWorld w;
  // In a raw string the \n reaches the parser as a JSON escape, so the message really holds a line
  // break, which must come out as a space.
  w.pollReady(R"({"configured":true,"enabled":true,"code":"keychain_locked",)"
              R"("message":"Нужен\nдоступ","organizationName":"ООО Ромашка"})");

  ASSERT_EQ(w.signings.size(), 1u);
  EXPECT_EQ(w.signings[0].code, "keychain_locked");
  EXPECT_EQ(w.signings[0].message, "Нужен доступ");  // one line
  EXPECT_EQ(w.signings[0].organizationName, "ООО Ромашка");
}

// A wake is remembered until its check is accepted. resumeAfterSleep() polls at once; the refusal
// leaves the check unsent, the next ready poll sends it, the 500 keeps it due, and the following
// ready poll sends it again.
TEST(AgentMonitor, WakeWhileNotReady_CheckSentWithTheFirstReadyPollAndRetriedAfterARefusal) {
  MonitorWorld w;
  w.monitor.resumeAfterSleep();
  ASSERT_TRUE(w.channel.answer("health", test::refused()));
  EXPECT_EQ(w.channel.pendingOf("hostOnly"), 0u);

  w.pollReady();
  ASSERT_EQ(w.channel.pendingOf("hostOnly"), 1u);
  // back() is the newest pending request, so the check must be the last thing the ready poll
  // sends.
  EXPECT_EQ(w.channel.pending.back().path, "/v1/app/resume");
  EXPECT_EQ(w.channel.pending.back().body, "{}");
  ASSERT_TRUE(w.channel.answer("hostOnly", agentAnswer(500, R"({"ok":false})")));
  w.pollReady();
  ASSERT_TRUE(w.channel.answer("hostOnly", agentAnswer(200, R"({"code":"checking"})")));

  EXPECT_EQ(w.sink.messagesStartingWith("system_wake").size(), 1u);
  EXPECT_EQ(w.sink.messagesStartingWith("wake_check_retry").size(), 1u);
  EXPECT_EQ(w.sink.messagesStartingWith("wake_check_requested").size(), 1u);
  EXPECT_EQ(w.channel.pendingOf("health"), 1u);  // a poll shows the fresh state
}

// A request in flight blocks both direct calls and timer ticks. Once it is answered, the next one
// comes from the timer within 3000 ms.
TEST(AgentMonitor, TimerAndCallsWhileAPollIsOut_NoSecondRequest) {
  MonitorWorld w;
  w.monitor.start();

  w.monitor.refreshStatus();
  w.monitor.refreshStatus();
  w.clock.advance(3000);

  EXPECT_EQ(w.channel.pendingOf("health"), 1u);
  ASSERT_TRUE(w.channel.answer("health", test::refused()));
  w.clock.advance(3000);
  EXPECT_EQ(w.channel.pendingOf("health"), 1u);
}

// The channel still delivers the answer, so the monitor itself must ignore it. The 10 s after that
// show that the timer has stopped too: one request was made in all.
TEST(AgentMonitor, Stopped_AnAnswerOnItsWayChangesNothing) {
  MonitorWorld w;
  w.monitor.refreshStatus();

  w.monitor.stop();
  ASSERT_TRUE(w.channel.answer("health", agentAnswer(200, healthBody("0.6.5"))));
  w.clock.advance(10000);

  EXPECT_FALSE(w.monitor.ready());
  EXPECT_TRUE(w.presenter.statuses.empty());
  EXPECT_EQ(w.channel.made.size(), 1u);
}

// A rejected port blocks status and printer requests alike, as there is no port to ask. The window
// shortens a long value to its first 12 characters and an ellipsis, while the log line has all 20
// digits.
TEST(AgentMonitor, RejectedPortSetting_RedWithWhyLoggedOnceAndNothingSent) {
  struct Case {
    std::string value;
    std::optional<int> privilegedBelow;
    std::string details;
    std::string logged;
  };
  const std::vector<Case> cases{
      {"abc", std::nullopt,
       "LUMIVEXORA_PRINT_PORT «abc» — не номер порта. Укажите число от 1 до 65535 или удалите "
       "настройку.",
       "agent_port_invalid value=abc"},
      {"12345678901234567890", std::nullopt,
       "LUMIVEXORA_PRINT_PORT «123456789012…» — не номер порта. Укажите число от 1 до 65535 или "
       "удалите настройку.",
       "agent_port_invalid value=12345678901234567890"},
      {"123", 1024,
       "LUMIVEXORA_PRINT_PORT «123» — порт ниже 1024 доступен только администратору. Укажите "
       "число от 1024 до 65535 или удалите настройку.",
       "agent_port_invalid value=123 reason=privileged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    MonitorWorld w;
    w.settings.rejectedAgentPort = c.value;
    w.settings.firstUnprivilegedPort = c.privilegedBelow;

    w.monitor.refreshStatus();
    w.monitor.refreshStatus();
    w.monitor.refreshPrinters();

    EXPECT_TRUE(w.channel.made.empty());
    EXPECT_EQ(w.presenter.status(),
              (StatusView{false, Tint::red, "Неверная настройка порта службы", c.details}));
    // Compares the whole log, so the second refresh and refreshPrinters() must add no line of any
    // kind.
    EXPECT_EQ(w.sink.messages(), std::vector<std::string>{c.logged});
  }
}

}  // namespace
}  // namespace host::core
