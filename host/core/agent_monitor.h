#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/agent_channel.h"
#include "host/core/agent_lifecycle.h"
#include "host/core/clock.h"
#include "host/core/diagnostic_log.h"
#include "host/core/documents.h"
#include "host/core/platform.h"
#include "host/core/presenter.h"
#include "host/core/settings.h"
#include "host/core/texts.h"

// The host's watch over its agent (refreshStatus, refreshPrinters, resumeAfterSleep): the health
// poll at every interval, the printer list after each ready one, and the check after a wake-up.
// It owns the agent's status and readiness and says every change of them; one poll of a kind
// runs at a time, and one asked for meanwhile is dropped.
namespace host::core {

class AgentMonitor {
 public:
  AgentMonitor(const Settings& settings, AgentChannel& channel, AgentLifecycle& agent,
               Presenter& presenter, Platform& platform, Timers& timers, const Clock& clock,
               DiagnosticLog& log);
  ~AgentMonitor();

  // Every status shown (each poll's, and every other): readiness reaches the other parts so.
  void onStatus(std::function<void(const StatusView&)> status) { statusShown_ = std::move(status); }
  // The signing state of a ready agent's health document.
  void onSigning(std::function<void(const SigningStatus&)> signing) {
    signing_ = std::move(signing);
  }
  // The agent this host started is newer than the host: its programs were replaced.
  void onRestartWanted(std::function<void()> restart) { restartWanted_ = std::move(restart); }

  // Starts the repeating poll.
  void start();
  // At shutdown: no more polls; answers still on their way change nothing.
  void stop();

  // One health poll; after a ready one also the printers and the pending wake-up check.
  void refreshStatus();
  void refreshPrinters();
  // The machine woke up: a poll now, and the agent is asked to re-check its connection once it
  // is ready.
  void resumeAfterSleep();
  // A status found elsewhere (the supervisor's failed start): the agent is not ready.
  void report(const texts::AgentCondition& condition);
  // A new agent is starting: its first poll's result is logged whatever the last one was.
  void agentLaunching();

  bool ready() const { return status_.ready; }

 private:
  void setStatus(const texts::AgentCondition& condition);
  void handleHealth(const AgentReply& reply, double startedAt);
  void handleUnanswered();
  void handlePrinters(const AgentReply& reply, double startedAt);
  void showPortTaken(const PortHolder& peer);
  void showOwnAgentOfOtherVersion(const std::optional<std::string>& version);
  void showRejectedPort();
  void resumeSigningIfNeeded();

  const Settings& settings_;
  AgentChannel& channel_;
  AgentLifecycle& agent_;
  Presenter& presenter_;
  Platform& platform_;
  const Clock& clock_;
  DiagnosticLog& log_;
  std::unique_ptr<Timer> pollTimer_;
  std::function<void(const StatusView&)> statusShown_;
  std::function<void(const SigningStatus&)> signing_;
  std::function<void()> restartWanted_;
  StatusView status_;
  bool refreshInFlight_ = false;
  bool printerRefreshInFlight_ = false;
  bool resumeCheckPending_ = false;
  bool resumeRequestInFlight_ = false;
  bool stopped_ = false;
  bool rejectedPortLogged_ = false;
  bool restartAsked_ = false;
  std::int64_t healthFailures_ = 0;
  std::int64_t unansweredPolls_ = 0;  // failed polls in a row while the agent of this host runs
  std::optional<std::string> lastHealthDiagnostic_;
  std::optional<std::string> lastPrinterDiagnostic_;
  std::optional<std::string> lastPortHolderDiagnostic_;
  std::optional<std::string> lastVersionMismatch_;
  // Answers arriving after the monitor is gone find this expired.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace host::core
