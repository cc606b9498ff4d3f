#include "host/core/agent_supervisor.h"

#include <string>

namespace host::core {

AgentSupervisor::AgentSupervisor(const Settings& settings, AgentProcess& process, Timers& timers,
                                 const Clock& clock, DiagnosticLog& log)
    : settings_(settings), process_(process), clock_(clock), log_(log) {
  restart_ = timers.make([this] { start(); });
  killTimer_ = timers.make([this] {
    if (unresponsivePid_ != 0 && process_.runningPid() == unresponsivePid_) process_.kill();
  });
}

AgentSupervisor::~AgentSupervisor() = default;

void AgentSupervisor::start() {
  if (stopped_ || settings_.rejectedAgentPort) return;
  if (process_.runningPid() != 0) return;
  // A restart is already on its way: a failed poll meanwhile starts nothing, or every poll
  // would add an agent of its own to the one the restart brings.
  if (restart_->active()) return;

  if (!process_.programPresent()) {
    log_.write("helper_missing");
    if (startFailed_) startFailed_({texts::AgentState::agentMissing});
    return;
  }
  ++attempts_;
  startedAt_ = clock_.uptimeSeconds();
  if (launching_) launching_();
  log_.write("helper_launch_begin attempt=" + std::to_string(attempts_));
  const Launch launch = process_.launch();
  if (launch.outcome != LaunchOutcome::started) {
    log_.write(std::string("helper_launch_failed domain=") + launch.domain +
               " code=" + std::to_string(launch.code));
    texts::AgentCondition failed{texts::AgentState::launchFailed};
    failed.launch = launch.outcome;
    if (startFailed_) startFailed_(failed);
    return;
  }
  log_.write("helper_spawned pid=" + std::to_string(launch.pid));
}

bool AgentSupervisor::running() const {
  return process_.runningPid() != 0;
}

std::optional<double> AgentSupervisor::secondsSinceStart() const {
  if (!startedAt_) return std::nullopt;
  return clock_.uptimeSeconds() - *startedAt_;
}

void AgentSupervisor::ended(std::int64_t pid, int status, int reason) {
  // The last agent's end at shutdown is neither logged nor answered.
  if (stopped_) return;
  log_.write("helper_exit status=" + std::to_string(status) + " reason=" + std::to_string(reason));
  if (pid == unresponsivePid_) {
    unresponsivePid_ = 0;
    killTimer_->stop();
  }
  const bool quick =
      startedAt_ && clock_.uptimeSeconds() - *startedAt_ < settings_.intervals.quickExitSeconds;
  quickExits_ = quick && reason == 1 && status != 0 ? quickExits_ + 1 : 0;
  // One restart at a time, however many ends and failed polls come before it.
  if (!restart_->active()) restart_->start(settings_.intervals.restartMs);
}

void AgentSupervisor::replaceUnresponsive(std::int64_t failedPolls) {
  const std::int64_t pid = process_.runningPid();
  if (pid == 0 || pid == unresponsivePid_) return;
  log_.write("helper_unresponsive pid=" + std::to_string(pid) +
             " failures=" + std::to_string(failedPolls));
  unresponsivePid_ = pid;
  process_.askToEnd();
  killTimer_->start(settings_.intervals.unresponsiveKillMs);
}

void AgentSupervisor::stopStaleAgent(std::int64_t pid) {
  const double now = clock_.uptimeSeconds();
  const bool first = !staleAgentStop_ || staleAgentStop_->first != pid;
  if (first) staleAgentStop_ = std::pair{pid, now};
  const bool force = now - staleAgentStop_->second >= settings_.intervals.staleKillSeconds;
  // Asked again at every poll while it shuts down; said in the log when it is first asked, and
  // for every SIGKILL.
  if (process_.stopStaleAgent(pid, force) && (first || force)) {
    log_.write("stale_agent_stop pid=" + std::to_string(pid) +
               " signal=" + (force ? "KILL" : "TERM"));
  }
}

void AgentSupervisor::stop() {
  if (stopped_) return;
  stopped_ = true;
  restart_->stop();
  killTimer_->stop();
  process_.stopForGood();
}

}  // namespace host::core
