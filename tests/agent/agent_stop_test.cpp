#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include "tests/support/agent_process.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/label_generator.hpp"
#include "tests/support/print_jobs.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/test_environment.hpp"

// The agent program stopped (SIGTERM, as the host does when it quits) or killed while label jobs
// are handed over to the queue: no payload file may outlive it. Each agent gets a temporary
// folder of its own (TMPDIR).
namespace lumivexora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::AgentProcess;

std::vector<std::string> agent_environment(const fs::path& data, const fs::path& temp) {
  return {"LUMIVEXORA_PRINT_DATA_DIR=" + data.string(), "LUMIVEXORA_PRINT_PORT=0",
          "LUMIVEXORA_PRINT_HOST=127.0.0.1", "TMPDIR=" + temp.string()};
}

// The port of the start line, and the start-up sweep's line after it.
struct Started {
  std::uint16_t port = 0;
  std::string sweep;
};

Started read_start(AgentProcess& agent) {
  const std::string line = agent.next_line();
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(R"(started on http://127\.0\.0\.1:(\d+) )"))) {
    ADD_FAILURE() << "no start line: " << line;
    return {};
  }
  return {static_cast<std::uint16_t>(std::stoi(m[1])), agent.next_line()};
}

size_t payload_files(const fs::path& folder) {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("lumivexora-")) ++count;
  }
  return count;
}

test::HttpReply submit(std::uint16_t port, unsigned n, const std::string& printer) {
  return test::http_request(
      port, "POST", test::job_target(test::job_id_of_this_process(n), printer),
      {{"Content-Type", test::TSPL_TYPE}}, test::make_label_job(test::Language::tspl));
}

// A print scheduler that takes connections and never answers: every CUPS tool hangs on it.
class MuteScheduler {
 public:
  explicit MuteScheduler(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
  }
  ~MuteScheduler() { ::close(fd_); }

 private:
  int fd_;
};

TEST(AgentStop, TermDuringAHangingSubmission_BoundedWaitThenPayloadRemoved) {
  test::ScratchDir dir;
  fs::create_directory(dir / "tmp");
  const MuteScheduler scheduler(dir / "cups.sock");
  auto env = agent_environment(dir / "data", dir / "tmp");
  env.push_back("CUPS_SERVER=" + (dir / "cups.sock").string());
  AgentProcess agent(env);
  const Started started = read_start(agent);
  std::thread client([&] { submit(started.port, 1, "Label"); });
  ASSERT_TRUE(test::eventually([&] { return payload_files(dir / "tmp") == 1; }, 10s));
  // An agent starting meanwhile on the same folder leaves the file alone: it is held.
  auto second_env = agent_environment(dir / "data-2", dir / "tmp");
  AgentProcess second(second_env);
  const Started second_started = read_start(second);

  const auto asked = std::chrono::steady_clock::now();
  ::kill(agent.pid(), SIGTERM);
  const int status = agent.wait_for(15s);
  const auto took = std::chrono::steady_clock::now() - asked;
  client.join();

  EXPECT_NE(second_started.sweep.find(" Removed 0 leftover payload files"), std::string::npos)
      << second_started.sweep;
  EXPECT_EQ(status, 0);
  EXPECT_GE(took, 4s);  // the submission had its chance to finish
  EXPECT_LT(took, 8s);
  EXPECT_EQ(payload_files(dir / "tmp"), 0u);
  std::string line, warning;
  while (!(line = agent.next_line(1s)).empty()) {
    if (line.find("WARNING") != std::string::npos) warning = line;
  }
  EXPECT_NE(warning.find("removed 1 payload files of unfinished submissions"), std::string::npos)
      << warning;
}

TEST(AgentStop, KilledOrStoppedAtARandomMomentOfABurst_NoPayloadFileOutlivesTheNextStart) {
  LUMIVEXORA_REQUIRE_ENVIRONMENT(test::environment("CUPS_SERVER"),
                                 "the private CUPS scheduler (CUPS_SERVER)");
  test::ScratchDir dir;
  fs::create_directory(dir / "tmp");
  std::mt19937 random(std::random_device{}());
  std::atomic<unsigned> next_job{0};
  size_t left_by_kill = 0, kills = 0, stops = 0, kills_that_left_one = 0;
  // Alternately killed and stopped, until a kill has left a payload file behind for the next
  // start to sweep (a kill between two hand-overs leaves none).
  while (kills < 2 || stops < 2 || (kills_that_left_one == 0 && kills < 12)) {
    const bool kill = kills <= stops;
    AgentProcess agent(agent_environment(dir / "data", dir / "tmp"));
    const Started started = read_start(agent);
    ASSERT_NE(
        started.sweep.find(" Removed " + std::to_string(left_by_kill) + " leftover payload files"),
        std::string::npos)
        << started.sweep;
    ASSERT_EQ(payload_files(dir / "tmp"), 0u);
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i) {
      clients.emplace_back([&] {
        try {
          while (!stop) submit(started.port, ++next_job, "Lumi_Raw");
        } catch (const std::exception&) {
          // The agent is gone: nothing to connect to.
        }
      });
    }

    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 600)(random)));
    ::kill(agent.pid(), kill ? SIGKILL : SIGTERM);
    const int status = agent.wait_for(15s);
    stop = true;
    for (auto& client : clients) client.join();

    left_by_kill = payload_files(dir / "tmp");
    if (kill) {
      ++kills;
      EXPECT_EQ(status, 128 + SIGKILL);
      EXPECT_LE(left_by_kill, 1u);  // one submission is handed over at a time
      if (left_by_kill > 0) ++kills_that_left_one;
    } else {
      ++stops;
      EXPECT_EQ(status, 0);
      EXPECT_EQ(left_by_kill, 0u) << "a stop left a payload file";
    }
  }
  AgentProcess last(agent_environment(dir / "data", dir / "tmp"));
  const Started started = read_start(last);

  EXPECT_GT(kills_that_left_one, 0u) << "no kill came while a job was handed over";
  EXPECT_NE(started.sweep.find(" Removed " + std::to_string(left_by_kill)), std::string::npos);
  EXPECT_EQ(payload_files(dir / "tmp"), 0u);
}

}  // namespace
}  // namespace lumivexora
