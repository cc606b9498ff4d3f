/*
 * Runs the agent as a separate process and judges it from outside, by its log lines, HTTP answer,
 * files and exit status. One test follows a good start through a single request to an interrupt;
 * the other sets up starts that must fail. Log lines are taken strictly in order, so an added or
 * missing line shifts what the later checks see.
 */
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/agent_process.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/scratch.hpp"

namespace lumivexora {
namespace {

using test::AgentProcess;

TEST(AgentProgram, Start_LogsStartLineServesAndStopsOnInterrupt) {
  test::ScratchDir dir;
  // Port 0 lets the system pick a free port, which the test then learns from the start line.
  AgentProcess agent({"LUMIVEXORA_PRINT_DATA_DIR=" + (dir / "data").string(),
                      "LUMIVEXORA_PRINT_PORT=0", "LUMIVEXORA_PRINT_HOST=127.0.0.1"});

  const std::string started = agent.next_line();
  std::smatch m;
  // Group 1 is the port. Group 2 is a version 4 UUID, compared below with the content of the
  // device-id file.
  const std::regex started_line(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO OSTRIVEL agent 0\.6\.4 started on )"
      R"(http://127\.0\.0\.1:(\d+) \(([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12})\)$)");
  ASSERT_TRUE(std::regex_match(started, m, started_line)) << started;
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  // Taken before the request is made, so that the next line read is the one logged for that
  // request.
  const std::string swept = agent.next_line();
  const auto health = test::http_request(port, "GET", "/v1/health");
  const std::string logged = agent.next_line();
  const int status = agent.interrupt_and_wait();

  EXPECT_NE(swept.find(" INFO Removed 0 leftover payload files from "), std::string::npos) << swept;
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(test::read_file(dir / "data" / "device-id"), m[2].str());
  EXPECT_TRUE(logged.ends_with(R"( INFO HTTP 127.0.0.1 - "GET /v1/health HTTP/1.1" 200 -)"))
      << logged;
  EXPECT_EQ(status, 0);
}

TEST(AgentProgram, BadStartConditions_ExitNonZeroWithMessage) {
  test::ScratchDir dir;
  test::write_file(dir / "not-a-folder", "x");
  // Stays in scope for the whole test, so that its port is still taken when the "busy address"
  // case runs.
  AgentProcess holder(
      {"LUMIVEXORA_PRINT_DATA_DIR=" + (dir / "holder").string(), "LUMIVEXORA_PRINT_PORT=0"});
  const std::string started = holder.next_line();
  const std::string busy_port = started.substr(
      started.rfind(':') + 1, started.find(' ', started.rfind(':')) - started.rfind(':') - 1);
  struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* message;
  } cases[] = {
      {"bad port",
       {"LUMIVEXORA_PRINT_DATA_DIR=" + (dir / "never").string(), "LUMIVEXORA_PRINT_PORT=80a"},
       "LUMIVEXORA_PRINT_PORT"},
      {"data folder is a file",
       {"LUMIVEXORA_PRINT_DATA_DIR=" + (dir / "not-a-folder").string(), "LUMIVEXORA_PRINT_PORT=0"},
       "data directory"},
      {"busy address",
       {"LUMIVEXORA_PRINT_DATA_DIR=" + (dir / "second").string(),
        "LUMIVEXORA_PRINT_PORT=" + busy_port},
       "cannot listen"},
  };
  for (const auto& c : cases) {
    AgentProcess agent(c.env);
    const std::string first = agent.next_line();
    const std::string details = agent.next_line();
    EXPECT_NE(agent.wait(), 0) << c.name;
    EXPECT_NE(first.find("ERROR Agent start-up failed"), std::string::npos) << c.name << first;
    EXPECT_NE(details.find(c.message), std::string::npos) << c.name << ": " << details;
  }
  // The port must be refused before the data folder is created, so a bad setting leaves nothing on
  // disk.
  EXPECT_FALSE(std::filesystem::exists(dir / "never"));
}

}  // namespace
}  // namespace lumivexora
