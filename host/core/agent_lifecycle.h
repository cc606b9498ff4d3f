#pragma once

#include <cstdint>
#include <optional>

// What the health poll may ask of the agent's supervision (agent_supervisor.h), and nothing else.
namespace host::core {

class AgentLifecycle {
 public:
  virtual ~AgentLifecycle() = default;
  // Starts the agent unless one runs, a restart is due or the host is ending.
  virtual void start() = 0;
  // An agent this host started runs now.
  virtual bool running() const = 0;
  // Seconds since the latest start (uptime clock); nullopt before the first.
  virtual std::optional<double> secondsSinceStart() const = 0;
  // The agents of the last starts ended right after their start, again and again.
  virtual bool keepsEnding() const = 0;
  // The running agent has left `failedPolls` polls unanswered: it is ended and started again.
  virtual void replaceUnresponsive(std::int64_t failedPolls) = 0;
  // An agent an ended host left on the port (`pid`) is asked to end: SIGTERM, and SIGKILL once
  // it has been asked for the stale-kill interval.
  virtual void stopStaleAgent(std::int64_t pid) = 0;
};

}  // namespace host::core
