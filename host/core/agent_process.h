#pragma once

#include <cstdint>

// The agent as a child process of the host. The shell starts and ends it; the core decides when
// (agent_supervisor.h). The shell reports every end of the process it started with
// AgentSupervisor::ended, on its main thread.
namespace host::core {

enum class LaunchOutcome {
  started,
  missing,   // no executable file at the agent's place (missing, or not executable)
  refused,   // the system would not run it (a damaged or foreign file)
  timedOut,  // it did not start in time
  failed,    // any other failure to start
};

struct Launch {
  LaunchOutcome outcome = LaunchOutcome::failed;
  std::int64_t pid = 0;     // when started
  int code = 0;             // the shell's own failure code, for the log ("helper_launch_failed")
  const char* domain = "";  // the code's domain, for the log ("QProcess", "Win32")
};

class AgentProcess {
 public:
  virtual ~AgentProcess() = default;

  // Whether the agent program that belongs to this host is there as an executable file.
  virtual bool programPresent() const = 0;
  // Starts the agent program that belongs to this host, unless one it started still runs: no
  // arguments, the host's environment with the app secret added, its output into the log (whole
  // lines), and tied to the host so that it ends when the host ends however it ends.
  virtual Launch launch() = 0;
  // The process started last, while it runs (0: none).
  virtual std::int64_t runningPid() const = 0;
  // Asks it to end (SIGCONT and SIGTERM; on Windows the equivalent); no waiting.
  virtual void askToEnd() = 0;
  // Ends it at once (SIGKILL).
  virtual void kill() = 0;
  // At shutdown: asks it to end, reads its last output for at most 1 s, waits for its end as long
  // as its own shutdown may take (6 s in all) and kills it then. Its end is not reported.
  virtual void stopForGood() = 0;
  // Asks an agent an ended host left on the port (`pid`, as the channel found it) to end, with
  // SIGTERM or, when `force`, SIGKILL; false when `pid` no longer names such an agent.
  virtual bool stopStaleAgent(std::int64_t pid, bool force) = 0;
};

}  // namespace host::core
