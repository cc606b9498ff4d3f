#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "tests/support/http_client.hpp"
#include "tests/support/scratch.hpp"

extern char** environ;

namespace lumivexora {
namespace {

// The real agent program with its environment, its standard error read line by line.
class AgentProcess {
 public:
  explicit AgentProcess(std::vector<std::string> env_overrides) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (auto& o : env_overrides) env.push_back(o);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = LUMIVEXORA_AGENT_BINARY;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
      throw std::runtime_error("spawn failed");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    err_ = fds[0];
  }
  ~AgentProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(err_);
  }

  // The next line of standard error, or "" at the end or after 10 s.
  std::string next_line() {
    for (;;) {
      const size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      pollfd p{err_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return "";
      char chunk[4096];
      const ssize_t n = ::read(err_, chunk, sizeof chunk);
      if (n <= 0) return std::exchange(buffered_, "");
      buffered_.append(chunk, static_cast<size_t>(n));
    }
  }

  int interrupt_and_wait() {
    ::kill(pid_, SIGINT);
    return wait();
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  std::string buffered_;
};

TEST(AgentProgram, Start_LogsStartLineServesAndStopsOnInterrupt) {
  test::ScratchDir dir;
  AgentProcess agent({"LUMIVEXORA_PRINT_DATA_DIR=" + (dir / "data").string(),
                      "LUMIVEXORA_PRINT_PORT=0", "LUMIVEXORA_PRINT_HOST=127.0.0.1"});

  const std::string started = agent.next_line();
  std::smatch m;
  const std::regex started_line(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO OSTRIVEL agent 0\.6\.4 started on )"
      R"(http://127\.0\.0\.1:(\d+) \(([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12})\)$)");
  ASSERT_TRUE(std::regex_match(started, m, started_line)) << started;
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  const auto health = test::http_request(port, "GET", "/v1/health");
  const std::string logged = agent.next_line();
  const int status = agent.interrupt_and_wait();

  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(test::read_file(dir / "data" / "device-id"), m[2].str());
  EXPECT_TRUE(logged.ends_with(R"( INFO HTTP 127.0.0.1 - "GET /v1/health HTTP/1.1" 200 -)"))
      << logged;
  EXPECT_EQ(status, 0);
}

TEST(AgentProgram, BadStartConditions_ExitNonZeroWithMessage) {
  test::ScratchDir dir;
  test::write_file(dir / "not-a-folder", "x");
  AgentProcess holder({"LUMIVEXORA_PRINT_DATA_DIR=" + (dir / "holder").string(),
                       "LUMIVEXORA_PRINT_PORT=0"});
  const std::string started = holder.next_line();
  const std::string busy_port = started.substr(started.rfind(':') + 1,
                                               started.find(' ', started.rfind(':')) -
                                                   started.rfind(':') - 1);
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
  EXPECT_FALSE(std::filesystem::exists(dir / "never"));
}

}  // namespace
}  // namespace lumivexora
