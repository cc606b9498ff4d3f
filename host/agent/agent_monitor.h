#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

#include "host/agent/agent_client.h"
#include "host/agent/agent_documents.h"
#include "host/agent/agent_port.h"
#include "host/agent/agent_status.h"

class QTimer;

namespace host {

class AgentSupervisor;
class DiagnosticLog;
class HostPlatform;
struct HostConstants;

// The host's watch over its agent: the health poll every 3 s, the printer list after each ready
// one, and the check after a wake-up. It owns the agent's status and readiness, and says every
// change of them as a signal. One poll of a kind runs at a time; one asked for meanwhile is
// dropped.
class AgentMonitor final : public QObject {
  Q_OBJECT

 public:
  AgentMonitor(const HostConstants& constants, HostPlatform& platform, DiagnosticLog& log,
               AgentSupervisor& supervisor, AgentClient& client, QObject* parent = nullptr);
  ~AgentMonitor() override;

  // Starts the 3-second poll timer and the watch for wake-ups.
  void start();
  // At shutdown: no more polls; answers still on their way change nothing.
  void stop();

  // One health poll (refreshStatus); after a ready one also the printers, the pending wake-up
  // check and `agentReady`.
  void refreshStatus();
  // One printer poll (refreshPrinters).
  void refreshPrinters();
  // The machine woke up: a health poll now, and the agent is asked to re-check its connection
  // once it is ready (resumeAfterSleep).
  void resumeAfterSleep();
  // A status found elsewhere (the supervisor's failed start); the agent is not ready.
  void report(const AgentStatus& status);
  // A new agent is starting: its first poll result is logged whatever the last one was.
  void agentLaunching() {
    lastHealthDiagnostic_.reset();
    unansweredPolls_ = 0;
  }

  const AgentStatus& status() const { return status_; }
  bool isReady() const { return status_.ready; }
  const QList<Printer>& printers() const { return printers_; }
  // A health poll, a printer poll, a wake-up check is under way.
  bool isRefreshing() const { return refreshInFlight_; }
  bool isRefreshingPrinters() const { return printerRefreshInFlight_; }
  bool resumeRequestInFlight() const { return resumeRequestInFlight_; }
  // Failed health polls in a row.
  qint64 healthFailures() const { return healthFailures_; }
  // A wake-up check is still to be sent.
  bool resumeCheckPending() const { return resumeCheckPending_; }

 signals:
  void statusChanged(const AgentStatus& status);
  // A health poll found the agent ready (each time, not only the first).
  void agentReady();
  // Whether a health poll is under way (the refresh button waits for it).
  void refreshingChanged(bool refreshing);
  void printersChanged(const QList<Printer>& printers);
  // The agent answered the printer poll with an error: its message. The last list stays.
  void printersRefused(const QString& message);
  // The signing state of a ready agent's health document.
  void signingChanged(const SigningStatus& signing);
  // The agent this host started is newer than the host: the programs were replaced while it
  // ran, and the host should start again from its own path.
  void restartWanted();

 private:
  void setStatus(const AgentStatus& status);
  void handleHealth(const AgentClient::HealthReply& reply, double startedAt);
  // A failed poll, or one the agent did not answer itself.
  void handleUnanswered();
  void showOwnAgentOfOtherVersion(const std::optional<QString>& version);
  void handlePrinters(std::optional<PrintersResponse> response, std::optional<QString> refusal,
                      const QString& error, int statusCode, double startedAt);
  // The status of a port held by another program; logged once for each holder.
  void showPortTaken(const agent_port::Listener& listener);
  // The status of a port setting the agent would refuse; logged once.
  void showRejectedPort();
  void resumeSigningIfNeeded();
  void stopWakeWatch();

  const HostConstants& constants_;
  HostPlatform& platform_;
  DiagnosticLog& log_;
  AgentSupervisor& supervisor_;
  AgentClient& client_;
  AgentStatus status_;
  QList<Printer> printers_;
  QTimer* pollTimer_ = nullptr;
  QObject* wakeWatch_ = nullptr;  // a LogindWakeSignal while it runs
  bool refreshInFlight_ = false;
  bool printerRefreshInFlight_ = false;
  bool resumeCheckPending_ = false;
  bool resumeRequestInFlight_ = false;
  bool stopped_ = false;
  bool rejectedPortLogged_ = false;
  qint64 healthFailures_ = 0;
  qint64 unansweredPolls_ = 0;  // failed polls in a row while the agent of this host runs
  std::optional<QString> lastVersionMismatch_;
  bool restartAsked_ = false;
  std::optional<QString> lastHealthDiagnostic_;
  std::optional<QString> lastPrinterDiagnostic_;
  std::optional<QString> lastPortHolderDiagnostic_;
};

}  // namespace host
