#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/agent_under_test.hpp"
#include "tests/support/slow_clients.hpp"

// The agent under a flood of clients that open connections and never finish a request, as any
// local program could do: the host's health poll must still be answered. The same shape as the
// benchmark (bench/slow_clients_bench.cpp), scaled down: a bound of 48 connections against 60
// idle and 52 trickling clients instead of 512 against 600 and 520.
namespace lumivexora {
namespace {

using namespace std::chrono_literals;

TEST(SlowClients, IdleAndTricklingFloodBeyondTheBound_HealthStillAnsweredWithinASecond) {
  agent::AgentServerOptions options = test::AgentUnderTest::test_options();
  options.limits.max_connections = 48;
  test::AgentUnderTest agent(options);
  test::SlowClientFlood flood(agent.port(), {.idle = 60, .trickling = 52, .byte_interval = 200ms});
  ASSERT_EQ(flood.failed_connects(), 0u);

  const test::ProbeReport report = test::probe_health(agent.port(), 100ms, 3s, 1s);

  EXPECT_GE(report.percent_in_time(), 99.0)
      << report.answered_in_time << " of " << report.probes << " probes answered 200 in time";
  EXPECT_GT(flood.bytes_sent(), 0u);
}

}  // namespace
}  // namespace lumivexora
