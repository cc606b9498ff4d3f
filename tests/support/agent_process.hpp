#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// The real agent program in a child process, for tests and benchmarks that look at it from
// outside: its start-up, its log, its memory.
namespace lumivexora::test {

enum class AgentLog { captured, discarded };

class AgentProcess {
 public:
  // Starts the agent binary of this build with this process's environment plus `environment`
  // ("NAME=value" entries, later ones win); or, when `command` is given, that program with its
  // arguments (the Windows agent under Wine). Throws std::runtime_error when it cannot start.
  explicit AgentProcess(const std::vector<std::string>& environment,
                        AgentLog log = AgentLog::captured, std::vector<std::string> command = {});
  // Kills the program if it still runs.
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of its standard error; "" at its end or after `timeout`.
  std::string next_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends SIGINT and waits; the exit status (128 + signal when a signal ended it). Under Wine
  // SIGINT reaches the program as Ctrl+C.
  int interrupt_and_wait();
  int wait();
  // Waits at most `limit`, then kills the program; the exit status as wait() gives it.
  int wait_for(std::chrono::milliseconds limit);
  // A "kB" field of /proc/<pid>/status, e.g. "VmRSS:" or "VmHWM:", in KiB; -1 when missing.
  long status_kib(const char* field) const;
  // User plus system CPU time so far, in seconds; -1 when it cannot be read.
  double cpu_seconds() const;

 private:
  pid_t pid_ = -1;
  int log_fd_ = -1;
  std::string buffered_;
};

// A loopback port that was free a moment ago.
int free_loopback_port();

}  // namespace lumivexora::test
