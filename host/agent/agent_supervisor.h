#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <utility>

#include "host/agent/agent_output.h"
#include "host/agent/agent_port.h"
#include "host/agent/agent_status.h"

class QProcess;
class QTimer;

namespace host {

class DiagnosticLog;
class HostPlatform;
struct HostConstants;

// The agent process: started with the per-launch secret, its output led into the log, started
// again a second after it ends, and asked to end with the host. Also knows who holds the agent's
// port, since only it knows which process it started.
class AgentSupervisor final : public QObject {
  Q_OBJECT

 public:
  AgentSupervisor(const HostConstants& constants, HostPlatform& platform, DiagnosticLog& log,
                  QString appSecret, QObject* parent = nullptr);
  ~AgentSupervisor() override;

  // Starts the agent unless one runs, a restart is due, the host is ending or the port setting
  // is one the agent would refuse (startBundledHelper).
  void start();
  // At shutdown: no more restarts; the agent gets SIGTERM (with SIGCONT, so that a stopped one
  // takes it) and its last lines are read for at most 1 s. One that has not ended a little
  // after its own shutdown bound gets SIGKILL. Its end is neither logged nor answered.
  void stop();
  // The agent runs but does not answer: it is ended the same way (SIGKILL when it is still there
  // 2 s after its SIGTERM), and its end brings the usual restart.
  void replaceUnresponsive(qint64 failedPolls);

  // Who holds the other end of a connection to the agent's port (agent_port::peerOf).
  std::optional<agent_port::Listener> peerOf(quint32 localAddress, quint16 localPort,
                                             quint32 remoteAddress, quint16 remotePort) const;
  // Asks an agent left by a host that is gone to free the port: SIGTERM, and SIGKILL when it is
  // still there 10 s after it was first asked.
  void stopStaleAgent(qint64 pid);
  // The details of the "starting" status: the plain retry note, or why the agent keeps ending
  // when it does so right after every start.
  QString startingDetails() const;

  // The secret the agent gets in its environment and host-only requests carry.
  const QString& appSecret() const { return appSecret_; }
  // Starts so far (helperAttempt).
  qint64 attempts() const { return attempts_; }
  // The running agent's process id; 0 when none runs.
  qint64 processId() const;
  // Seconds since the last start, on the uptime clock; nullopt before the first.
  std::optional<double> secondsSinceStart() const;
  // Whether the agent's output reaches the log through the host's pipe.
  bool relaysOutput() const { return output_ != nullptr; }

 signals:
  // A start that failed (red): the program is missing or the system did not run it.
  void startFailed(const AgentStatus& status);
  // A new agent process is about to start.
  void launching();

 private:
  void ended(QProcess* process, int status, int reason);
  // SIGCONT and SIGTERM for the running agent.
  void askToEnd();
  // Lets go of the agent process without waiting for it or killing it.
  void release();

  const HostConstants& constants_;
  HostPlatform& platform_;
  DiagnosticLog& log_;
  const QString appSecret_;
  QProcess* process_ = nullptr;
  QPointer<AgentOutput> output_;     // owned by `process_`
  QPointer<QProcess> unresponsive_;  // the agent being replaced because it stopped answering
  qint64 attempts_ = 0;
  std::optional<double> startedAt_;
  int quickExits_ = 0;         // agents in a row that failed within seconds of their start
  QTimer* restart_ = nullptr;  // the one restart after an agent's end, while it is due
  // The stale agent asked to end, and when it was first asked.
  std::optional<std::pair<qint64, double>> staleAgentStop_;
  bool stopped_ = false;
};

}  // namespace host
