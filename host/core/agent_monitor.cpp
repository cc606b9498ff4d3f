/*
 * Polls the agent's health and turns each answer into a status, a log line and, where needed, a
 * request to the agent's supervision. An answer is judged first by who took the connection, then
 * by its content and version. A healthy answer from the host's own agent at the host's version
 * leads on to the printer list and to any signing check still owed after a wake-up. Replies arrive
 * later, so in-flight flags keep requests of one kind from overlapping, and the handlers check
 * that the monitor still exists. Log lines are compared with the last one written, to keep steady
 * states quiet.
 */
#include "host/core/agent_monitor.h"

#include <cstdio>

#include "contract/agent_contract.hpp"
#include "host/core/outside_text.h"

namespace host::core {
namespace {

namespace contract = lumivexora::contract;

// Three decimals: 1.23456 gives "1.235". A text over 31 characters would be cut to fit the buffer.
std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::string diagnosticError(const AgentReply& reply) {
  // "none:0" means that the transport worked; an HTTP error status can still stand beside it in
  // the log line.
  return reply.error.value_or("none:0");
}

}  // namespace

AgentMonitor::AgentMonitor(const Settings& settings, AgentChannel& channel, AgentLifecycle& agent,
                           Presenter& presenter, Platform& platform, Timers& timers,
                           const Clock& clock, DiagnosticLog& log)
    : settings_(settings),
      channel_(channel),
      agent_(agent),
      presenter_(presenter),
      platform_(platform),
      clock_(clock),
      log_(log) {
  pollTimer_ = timers.make([this] { refreshStatus(); });
}

AgentMonitor::~AgentMonitor() = default;

void AgentMonitor::start() {
  if (!stopped_) pollTimer_->start(settings_.intervals.pollMs, Repeat::every);
}

void AgentMonitor::stop() {
  // The flag stays set, so a later start does nothing. A request already under way is not
  // cancelled; its handler meets the flag when the reply comes.
  stopped_ = true;
  pollTimer_->stop();
}

void AgentMonitor::setStatus(const texts::AgentCondition& condition) {
  // Stored before anyone is told, because status_.ready also steers the monitor: it gates the
  // signing check and decides whether the next healthy poll logs service_ready.
  status_ = texts::agentStatus(condition, settings_.wording);
  presenter_.showStatus(status_);
  if (statusShown_) statusShown_(status_);
}

void AgentMonitor::report(const texts::AgentCondition& condition) {
  setStatus(condition);
}

void AgentMonitor::agentLaunching() {
  // The first result after a launch is thus logged even if it equals the last one. healthFailures_
  // is left alone and counts on across launches.
  lastHealthDiagnostic_.reset();
  unansweredPolls_ = 0;
}

void AgentMonitor::showRejectedPort() {
  // The setting must be present here; refreshStatus checks it before the call. Each poll comes
  // through again, so the log line has its own once-only flag while the status is set every time.
  const std::string& value = *settings_.rejectedAgentPort;
  const std::optional<int>& privilegedBelow = settings_.firstUnprivilegedPort;
  if (!rejectedPortLogged_) {
    rejectedPortLogged_ = true;
    log_.write("agent_port_invalid value=" + value + (privilegedBelow ? " reason=privileged" : ""));
  }
  texts::AgentCondition condition{privilegedBelow ? texts::AgentState::portPrivileged
                                                  : texts::AgentState::portSettingInvalid};
  condition.value = value;
  condition.port = privilegedBelow.value_or(0);
  setStatus(condition);
}

void AgentMonitor::refreshStatus() {
  if (stopped_) return;
  // The agent would not start on that port, and the default one is not where it was asked to be.
  if (settings_.rejectedAgentPort) {
    showRejectedPort();
    return;
  }
  // The timer, a wake-up and a finished signing check can all ask for a poll. One that comes
  // during a request is dropped, not queued.
  if (refreshInFlight_) return;
  refreshInFlight_ = true;
  presenter_.showRefreshing(true);
  const double startedAt = clock_.uptimeSeconds();
  // The weak pointer expires with the monitor, so a reply that outlives it touches no member.
  channel_.health([this, alive = std::weak_ptr<bool>(alive_), startedAt](const AgentReply& reply) {
    if (alive.lock()) handleHealth(reply, startedAt);
  });
}

void AgentMonitor::handleHealth(const AgentReply& reply, double startedAt) {
  // Cleared before the stop check, so that the refreshing display also ends when the monitor was
  // stopped during the request.
  refreshInFlight_ = false;
  presenter_.showRefreshing(false);
  if (stopped_) return;

  const std::optional<AgentHealth> health =
      reply.body ? decodeAgentHealth(*reply.body) : std::nullopt;
  const bool valid = health && health->ok;
  // Whoever answered: only a version of the published form is written anywhere.
  const std::optional<std::string> version =
      health ? outside_text::version(health->version) : std::nullopt;
  const std::string diagnostic = "http=" + std::to_string(reply.status) +
                                 " error=" + diagnosticError(reply) +
                                 " valid=" + (valid ? "true" : "false") +
                                 " version=" + (health ? version.value_or("invalid") : "none");
  const bool healthy = reply.status == 200 && valid;
  healthFailures_ = healthy ? 0 : healthFailures_ + 1;
  // An unchanged result is logged again at failures 10, 20, 30 and so on. Duration and failure
  // count stay out of the compared text, as they would make nearly every poll look new.
  if (!lastHealthDiagnostic_ || *lastHealthDiagnostic_ != diagnostic ||
      (healthFailures_ > 0 && healthFailures_ % 10 == 0)) {
    log_.write("health_result " + diagnostic +
               " request_s=" + seconds(clock_.uptimeSeconds() - startedAt) +
               " failures=" + std::to_string(healthFailures_));
    lastHealthDiagnostic_ = diagnostic;
  }

  // Who took this very connection decides whose answer it was.
  const PortHolder& peer = reply.peer;
  // Tested before health: even a healthy answer from a leftover agent must not make the status
  // ready. The call is repeated on each such poll, which lets the supervision see how long it has
  // been asking.
  if (peer.holder == Holder::staleAgent) {
    agent_.stopStaleAgent(peer.pid);
    setStatus({texts::AgentState::endingLeftover});
    return;
  }
  if (peer.holder == Holder::stranger) {
    unansweredPolls_ = 0;
    // A stranger of the host's own version, or one whose version has no publishable form, counts
    // as a taken port. Neither branch starts an agent.
    if (healthy && version && *version != settings_.appVersion) {
      // Another program's agent holds the port; starting ours would only fail.
      texts::AgentCondition old{texts::AgentState::oldService};
      old.version = *version;
      setStatus(old);
    } else {
      showPortTaken(peer);
    }
    return;
  }
  lastPortHolderDiagnostic_.reset();
  // A healthy answer whose sender could not be told counts as unanswered too.
  if (!healthy || peer.holder != Holder::agent) {
    handleUnanswered();
    return;
  }
  unansweredPolls_ = 0;
  if (health->version != settings_.appVersion) {
    showOwnAgentOfOtherVersion(version);
    return;
  }

  // Must precede setStatus, which makes status_ ready; after it, the change to ready could no
  // longer be seen.
  if (!status_.ready) {
    const std::optional<double> elapsed = agent_.secondsSinceStart();
    log_.write("service_ready helper_elapsed_s=" + (elapsed ? seconds(*elapsed) : "unknown"));
  }
  texts::AgentCondition ready{texts::AgentState::ready};
  ready.version = health->version;
  ready.architecture = health->architecture;
  ready.deviceId = health->deviceId;
  setStatus(ready);
  refreshPrinters();
  // Relies on the ready status set above; called before it, the check owed since a wake-up would
  // wait for another poll.
  resumeSigningIfNeeded();
  if (health->signing && signing_) signing_(*health->signing);
}

void AgentMonitor::handleUnanswered() {
  // Failed polls of the agent this host runs: one that goes on running without answering
  // (stopped, hung) is replaced once it has had time to start and a run of polls went unanswered.
  if (agent_.running()) {
    ++unansweredPolls_;
    const std::optional<double> running = agent_.secondsSinceStart();
    // Both limits must be met. With limits of 5 polls and 30 s, a fifth miss at 25 s still shows
    // the starting status, and a sixth at 31 s replaces the agent.
    if (unansweredPolls_ >= settings_.intervals.unansweredPolls && running &&
        *running >= settings_.intervals.unansweredSeconds) {
      agent_.replaceUnresponsive(unansweredPolls_);
      unansweredPolls_ = 0;
      setStatus({texts::AgentState::notAnswering});
      return;
    }
  } else {
    unansweredPolls_ = 0;
  }
  texts::AgentCondition starting{agent_.keepsEnding() ? texts::AgentState::keepsEnding
                                                      : texts::AgentState::starting};
  starting.port = settings_.agentPort;
  setStatus(starting);
  // Called even while an agent runs or a restart is due, since start does nothing then. The status
  // is set first, so anything reported during the start comes after it.
  agent_.start();
}

void AgentMonitor::showOwnAgentOfOtherVersion(const std::optional<std::string>& version) {
  // The agent this host started is of another version: the programs were replaced while the
  // host ran (an upgrade in place), and this host is the old one.
  const std::string shown = version.value_or("invalid");
  if (lastVersionMismatch_ != shown) {
    lastVersionMismatch_ = shown;
    log_.write("agent_version_mismatch version=" + shown);
  }
  if (platform_.programReplaced()) {
    // Asked for once. Later polls that end up here return without setting a status, so the notice
    // of the update is not replaced by a version mismatch.
    if (!restartAsked_) {
      restartAsked_ = true;
      log_.write("host_restart reason=program_replaced");
      setStatus({texts::AgentState::programUpdated});
      if (restartWanted_) restartWanted_();
    }
    return;
  }
  setStatus({texts::AgentState::versionMismatch});
}

void AgentMonitor::showPortTaken(const PortHolder& peer) {
  // This text is also the key for logging: a new uid or pid gives a new line, while the same
  // holder polled again gives none.
  const std::string diagnostic = "port_taken uid=" + std::to_string(peer.uid) +
                                 " pid=" + (peer.pid > 0 ? std::to_string(peer.pid) : "unknown");
  if (lastPortHolderDiagnostic_ != diagnostic) {
    log_.write(diagnostic);
    lastPortHolderDiagnostic_ = diagnostic;
  }
  texts::AgentCondition taken{texts::AgentState::portTaken};
  taken.port = settings_.agentPort;
  setStatus(taken);
}

void AgentMonitor::refreshPrinters() {
  if (printerRefreshInFlight_ || stopped_ || settings_.rejectedAgentPort) return;
  printerRefreshInFlight_ = true;
  const double startedAt = clock_.uptimeSeconds();
  channel_.printers(
      [this, alive = std::weak_ptr<bool>(alive_), startedAt](const AgentReply& reply) {
        if (alive.lock()) handlePrinters(reply, startedAt);
      });
}

void AgentMonitor::handlePrinters(const AgentReply& reply, double startedAt) {
  printerRefreshInFlight_ = false;
  if (stopped_) return;
  const std::optional<PrintersResponse> response =
      reply.body ? decodePrintersResponse(*reply.body) : std::nullopt;
  const bool valid = response && response->ok;
  // A withheld request gets its own word, whatever transport error came with it.
  const std::string error = reply.withheld ? "peer:stranger" : diagnosticError(reply);
  const std::string diagnostic = "http=" + std::to_string(reply.status) + " error=" + error +
                                 " valid=" + (valid ? "true" : "false") + " count=" +
                                 std::to_string(response ? response->printers.size() : 0);
  // Unlike health results, repeated failures get no periodic line. count=0 fits both an empty list
  // and an undecodable body; valid tells them apart.
  if (!lastPrinterDiagnostic_ || *lastPrinterDiagnostic_ != diagnostic) {
    log_.write("printers_result " + diagnostic +
               " request_s=" + seconds(clock_.uptimeSeconds() - startedAt));
    lastPrinterDiagnostic_ = diagnostic;
  }
  // A 200 answer that does not decode or is not ok matches neither branch, so the display stays as
  // it is.
  if (reply.status == 200 && valid) {
    std::vector<std::string> rows;
    for (const Printer& p : response->printers) {
      rows.push_back(texts::printerRow({p.name, p.isDefault, p.state, p.acceptingJobs}));
    }
    presenter_.showPrinters(rows, texts::kNoPrinters);
  } else if (reply.status != 200 && reply.body) {
    // The agent's own words: "Служба печати CUPS не запущена". The last list stays.
    if (const std::optional<std::string> refusal = decodeAgentError(*reply.body)) {
      presenter_.showPrintersNote(*refusal);
    }
  }
}

void AgentMonitor::resumeAfterSleep() {
  if (stopped_) return;
  log_.write("system_wake");
  resumeCheckPending_ = true;
  refreshStatus();
  // If the status is still ready from before the sleep, the check goes out now; otherwise the next
  // healthy poll sends it.
  resumeSigningIfNeeded();
}

void AgentMonitor::resumeSigningIfNeeded() {
  if (!status_.ready || !resumeCheckPending_ || resumeRequestInFlight_ || stopped_) return;
  // Cleared before sending, so a wake-up during the request sets it again and gets a check of its
  // own.
  resumeCheckPending_ = false;
  resumeRequestInFlight_ = true;
  channel_.hostOnly(contract::path::APP_RESUME, "{}",
                    [this, alive = std::weak_ptr<bool>(alive_)](const AgentReply& reply) {
                      if (!alive.lock()) return;
                      resumeRequestInFlight_ = false;
                      if (reply.error || reply.status != 200 || !reply.body) {
                        // Nothing is resent here; the next healthy poll retries, which keeps
                        // retries at the pace of polling.
                        resumeCheckPending_ = true;
                        log_.write("wake_check_retry");
                        return;
                      }
                      log_.write("wake_check_requested");
                      refreshStatus();
                    });
}

}  // namespace host::core
