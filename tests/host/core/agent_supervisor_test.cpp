/*
 * Drives one supervisor against a fake process, clock and log, so that restart delays and kill
 * deadlines pass without real waiting. Each test builds its own world, starts the agent or reports
 * its end, moves the clock and then checks launch counts, log messages or signals. Timers fire
 * inside a clock advance, so the order of calls and advances in a test is the order of events the
 * supervisor sees.
 */
#include "host/core/agent_supervisor.h"

#include <gtest/gtest.h>

#include "tests/host/core/fakes.h"

namespace host::core {
namespace {

using test::FakeClock;
using test::FakeLog;
using test::FakeProcess;

struct SupervisorWorld {
  // The supervisor stands after everything its constructor takes: members are built in this order
  // and destroyed in reverse, and a fake timer still reaches into the clock when it is destroyed.
  Settings settings = test::linuxSettings();
  FakeClock clock;
  FakeProcess process;
  FakeLog sink;
  DiagnosticLog log{sink, clock, "L"};
  AgentSupervisor supervisor{settings, process, clock, clock, log};
  std::vector<texts::AgentCondition> failures;
  int launching = 0;

  SupervisorWorld() {
    supervisor.onStartFailed([this](const texts::AgentCondition& c) { failures.push_back(c); });
    supervisor.onLaunching([this] { ++launching; });
  }
  // The running agent ends.
  void end(int status, int reason) {
    // The pid is read before it is cleared because the report needs it, and cleared before the
    // report so that the process already shows no running agent when the supervisor reacts.
    const std::int64_t pid = process.running;
    process.running = 0;
    supervisor.ended(pid, status, reason);
  }
};

TEST(AgentSupervisor, StartWhileRunning_StartsNothingAndLogsNothing) {
  SupervisorWorld w;
  w.supervisor.start();
  // Whole lines are compared, so a repeated start may not add a line of any kind, not just no host
  // message.
  const auto before = w.sink.lines;

  w.supervisor.start();
  w.supervisor.start();

  EXPECT_EQ(w.process.launches, 1);
  EXPECT_EQ(w.sink.lines, before);
  EXPECT_EQ(w.sink.messages(),
            (std::vector<std::string>{"helper_launch_begin attempt=1", "helper_spawned pid=1000"}));
  EXPECT_EQ(w.launching, 1);
}

TEST(AgentSupervisor, AgentEnds_LoggedAndStartedOneSecondLater) {
  SupervisorWorld w;
  w.supervisor.start();

  w.end(9, 2);
  // A timer due exactly at the end of an advance fires, so 999 ms must bring nothing and the next
  // millisecond the second launch.
  w.clock.advance(999);
  const int beforeTheSecond = w.process.launches;
  w.clock.advance(1);

  EXPECT_EQ(beforeTheSecond, 1);
  EXPECT_EQ(w.process.launches, 2);
  EXPECT_EQ(w.sink.messages(),
            (std::vector<std::string>{"helper_launch_begin attempt=1", "helper_spawned pid=1000",
                                      "helper_exit status=9 reason=2",
                                      "helper_launch_begin attempt=2", "helper_spawned pid=1001"}));
}

TEST(AgentSupervisor, EndsAndFailedPollsMeanwhile_OneRestartAtATime) {
  SupervisorWorld w;
  w.supervisor.start();
  w.end(1, 1);

  // Polls fail while the restart is due: each asks for a start.
  w.supervisor.start();
  // The restart is due 1000 ms after the end. Starts asked for at 0 and 500 ms must neither launch
  // at once nor add a second restart: at 1000 ms there are two launches in total.
  w.clock.advance(500);
  w.supervisor.start();
  w.clock.advance(500);

  EXPECT_EQ(w.process.launches, 2);
}

TEST(AgentSupervisor, AgentEndingRightAfterEveryStart_StartedAboutOnceASecondAndSaysSo) {
  SupervisorWorld w;
  w.supervisor.start();

  // The first agent ends at 50 ms, so its successor starts at 1050, inside the next round's 50 ms
  // advance, and ends at that same instant. Thirty rounds give the first launch plus 29 restarts;
  // the last end, at 29050, has its restart due at 30050, while the clock stands at 30000.
  for (int i = 0; i < 30; ++i) {
    w.clock.advance(50);
    w.end(1, 1);
    w.clock.advance(950);
  }

  // The start after the last end is still due.
  EXPECT_EQ(w.process.launches, 30);
  EXPECT_TRUE(w.supervisor.keepsEnding());
  // An agent that stays up resets it.
  w.clock.advance(10000);
  w.end(0, 1);
  EXPECT_FALSE(w.supervisor.keepsEnding());
}

TEST(AgentSupervisor, ProgramMissingOrRefused_RedConditionAndNothingScheduled) {
  SupervisorWorld w;
  w.process.present = false;
  w.supervisor.start();
  w.process.present = true;
  // One refusal is queued and any further launch would succeed, so a launch count still at 1 after
  // five seconds shows that nothing was retried.
  w.process.outcomes = {LaunchOutcome::refused};
  w.supervisor.start();
  w.clock.advance(5000);

  ASSERT_EQ(w.failures.size(), 2u);
  EXPECT_EQ(w.failures[0].state, texts::AgentState::agentMissing);
  EXPECT_EQ(w.failures[1].state, texts::AgentState::launchFailed);
  EXPECT_EQ(w.failures[1].launch, LaunchOutcome::refused);
  EXPECT_EQ(w.sink.messages(),
            (std::vector<std::string>{"helper_missing", "helper_launch_begin attempt=1",
                                      "helper_launch_failed domain=Test code=0"}));
  EXPECT_EQ(w.process.launches, 1);
}

TEST(AgentSupervisor, Unresponsive_AskedToEndThenKilledAfterTwoSecondsAndRestarted) {
  SupervisorWorld w;
  w.supervisor.start();

  w.supervisor.replaceUnresponsive(5);
  w.supervisor.replaceUnresponsive(6);  // the same agent: asked once
  w.clock.advance(1999);
  const int killsBefore = w.process.kills;
  w.clock.advance(1);
  // The fake's kill just counts, so the test has to report the end itself; the one-second restart
  // delay runs from here.
  w.end(9, 2);
  w.clock.advance(1000);

  EXPECT_EQ(w.process.askedToEnd, 1);
  EXPECT_EQ(killsBefore, 0);
  EXPECT_EQ(w.process.kills, 1);
  EXPECT_EQ(w.process.launches, 2);
  EXPECT_EQ(w.sink.messagesStartingWith("helper_unresponsive"),
            std::vector<std::string>{"helper_unresponsive pid=1000 failures=5"});
}

TEST(AgentSupervisor, StaleAgent_TermAtFirstThenKillAfterTenSeconds) {
  SupervisorWorld w;

  w.supervisor.stopStaleAgent(77);
  w.clock.advance(3000);
  w.supervisor.stopStaleAgent(77);
  // The calls come at 0, 3000 and 10000 ms. Each one signals the process, but the log gets a line
  // just when the signal changes: three stops, two lines.
  w.clock.advance(7000);
  w.supervisor.stopStaleAgent(77);

  EXPECT_EQ(w.process.staleStops,
            (std::vector<std::pair<std::int64_t, bool>>{{77, false}, {77, false}, {77, true}}));
  EXPECT_EQ(w.sink.messages(), (std::vector<std::string>{"stale_agent_stop pid=77 signal=TERM",
                                                         "stale_agent_stop pid=77 signal=KILL"}));
}

TEST(AgentSupervisor, Stopped_AgentEndedForGoodAndItsEndNotAnswered) {
  SupervisorWorld w;
  w.supervisor.start();

  w.supervisor.stop();
  w.end(0, 1);
  w.clock.advance(5000);
  w.supervisor.start();

  EXPECT_TRUE(w.process.stoppedForGood);
  EXPECT_EQ(w.process.launches, 1);
}

TEST(AgentSupervisor, RejectedPortSetting_NoAgentStarted) {
  SupervisorWorld w;
  // Set after the supervisor was built, so the test also relies on start() seeing the settings as
  // they are now.
  w.settings.rejectedAgentPort = "abc";

  w.supervisor.start();

  EXPECT_EQ(w.process.launches, 0);
  EXPECT_TRUE(w.sink.lines.empty());
}

}  // namespace
}  // namespace host::core
