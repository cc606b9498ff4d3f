#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "host/core/agent_lifecycle.h"
#include "host/core/agent_process.h"
#include "host/core/clock.h"
#include "host/core/diagnostic_log.h"
#include "host/core/settings.h"
#include "host/core/texts.h"

// The agent's supervision (startBundledHelper and the agent's end): one start at a time, a
// restart one interval after an end (one pending at most, whatever else asks meanwhile), an
// unanswering agent replaced, everything ended with the host.
namespace host::core {

class AgentSupervisor final : public AgentLifecycle {
 public:
  AgentSupervisor(const Settings& settings, AgentProcess& process, Timers& timers,
                  const Clock& clock, DiagnosticLog& log);
  ~AgentSupervisor() override;

  // A start that failed (red): the program is missing or the system did not run it.
  void onStartFailed(std::function<void(const texts::AgentCondition&)> failed) {
    startFailed_ = std::move(failed);
  }
  // A new agent process is about to start.
  void onLaunching(std::function<void()> launching) { launching_ = std::move(launching); }

  // AgentLifecycle.
  void start() override;
  bool running() const override;
  std::optional<double> secondsSinceStart() const override;
  bool keepsEnding() const override { return quickExits_ >= 2; }
  void replaceUnresponsive(std::int64_t failedPolls) override;
  void stopStaleAgent(std::int64_t pid) override;

  // The shell's notice of the end of the agent process it started.
  void ended(std::int64_t pid, int status, int reason);
  // At shutdown: no more starts; the agent ends for good and its end is not answered.
  void stop();

 private:
  const Settings& settings_;
  AgentProcess& process_;
  const Clock& clock_;
  DiagnosticLog& log_;
  std::unique_ptr<Timer> restart_;    // the one restart after an end, while it is due
  std::unique_ptr<Timer> killTimer_;  // SIGKILL for an agent replaced for not answering
  std::function<void(const texts::AgentCondition&)> startFailed_;
  std::function<void()> launching_;
  std::int64_t attempts_ = 0;
  std::optional<double> startedAt_;
  int quickExits_ = 0;                // agents in a row that failed right after their start
  std::int64_t unresponsivePid_ = 0;  // the agent being replaced
  // The stale agent asked to end, and when it was first asked.
  std::optional<std::pair<std::int64_t, double>> staleAgentStop_;
  bool stopped_ = false;
};

}  // namespace host::core
