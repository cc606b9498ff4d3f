#include "host/agent/agent_supervisor.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include "contract/agent_contract.hpp"
#include "host/agent/agent_output.h"
#include "host/app/host_constants.h"
#include "host/log/diagnostic_log.h"
#include "host/platform/host_platform.h"
#include "host/ui/platform_texts.h"
#include "host/ui/window_texts.h"

// Starting the agent, noticing its end and starting it again.
namespace host {
namespace {

// How long the agent's output is still read after its SIGTERM at shutdown: it ends within
// milliseconds when nothing is under way.
constexpr int kLastOutputMs = 1000;
// The agent gives requests under way 5 s after its SIGTERM; one still there after this has
// hung (or ignores the signal) and gets SIGKILL.
constexpr int kStopGraceMs = 6000;
// An agent replaced because it stopped answering gets no time for requests: nothing reaches it.
constexpr int kUnresponsiveGraceMs = 2000;

// Agent processes let go at shutdown. QProcess's destructor would kill the agent and wait for
// it; the agent must instead get its SIGTERM and finish in-flight work on its own. Kept
// reachable for the rest of the process so nothing destroys them: the list itself is never
// destroyed either, or it would let go of them at exit (a leak to the leak checker).
QList<QProcess*>& releasedProcesses() {
  static auto* const processes = new QList<QProcess*>;
  return *processes;
}

}  // namespace

AgentSupervisor::AgentSupervisor(const HostConstants& constants, HostPlatform& platform,
                                 DiagnosticLog& log, QString appSecret, QObject* parent)
    : QObject(parent),
      constants_(constants),
      platform_(platform),
      log_(log),
      appSecret_(std::move(appSecret)) {}

AgentSupervisor::~AgentSupervisor() {
  release();
}

void AgentSupervisor::start() {
  if (stopped_ || constants_.rejectedAgentPort) return;
  if (process_ && process_->state() != QProcess::NotRunning) return;
  // A restart is already on its way: a failed poll meanwhile starts nothing, or every poll
  // would add an agent of its own to the one the restart brings.
  if (restart_ && restart_->isActive()) return;

  const QString executable = platform_.agentExecutablePath();
  const QFileInfo info(executable);
  if (!info.isFile() || !info.isExecutable()) {
    log_.write(QStringLiteral("helper_missing"));
    emit startFailed({false, StatusColor::red, QStringLiteral("Служба печати отсутствует"),
                      QString::fromUtf8(texts::reinstallDetails)});
    return;
  }

  log_.ensureFile();
  auto* process = new QProcess(this);
  process->setProgram(executable);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(lumivexora::contract::APP_SECRET_VARIABLE), appSecret_);
  process->setProcessEnvironment(environment);
  process->setStandardInputFile(QProcess::nullDevice());
  // Both output streams reach the log through the host, which writes them in whole lines; the
  // sink holds the path only, so output that is still read during shutdown needs nothing else.
  AgentOutput* output = AgentOutput::open(
      [path = log_.path()](const QByteArray& lines) {
        diagnostic_log::ensureFile(path);
        diagnostic_log::append(path, lines);
      },
      process);
  // Without a pipe the streams stay the host's own.
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  const pid_t host = ::getpid();
  const int outputFd = output ? output->writeEnd() : -1;
  process->setChildProcessModifier([host, outputFd] {
    // The child still has the host's handlers until its exec: a SIGTERM must end it now.
    ::signal(SIGTERM, SIG_DFL);
    // The agent ends with its host however the host ends (SIGKILL, a crash, the display gone),
    // so no agent with an old secret keeps the port. A host that ended before this call has
    // already handed the child to another parent.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != host) ::raise(SIGTERM);
    if (outputFd >= 0) {
      ::dup2(outputFd, STDOUT_FILENO);
      ::dup2(outputFd, STDERR_FILENO);
    }
  });

  ++attempts_;
  startedAt_ = platform_.systemUptime();
  emit launching();
  log_.write(QStringLiteral("helper_launch_begin attempt=%1").arg(attempts_));

  // The end notice names its own process, so an older agent's end never clears a newer one.
  connect(process, &QProcess::finished, this,
          [this, process, output = QPointer<AgentOutput>(output)](int exitCode,
                                                                  QProcess::ExitStatus exitStatus) {
            // The agent's last lines come before the line about its end.
            if (output) output->finish(0);
            ended(process, exitCode, exitStatus == QProcess::CrashExit ? 2 : 1);
          });

  process->start();
  if (output) output->closeWriteEnd();
  if (!process->waitForStarted(10000)) {
    const QProcess::ProcessError error = process->error();
    log_.write(QStringLiteral("helper_launch_failed domain=QProcess code=%1")
                   .arg(static_cast<int>(error)));
    process->disconnect(this);
    process->deleteLater();
    emit startFailed({false, StatusColor::red, QStringLiteral("Не удалось запустить службу"),
                      window_texts::launchFailureDetails(error)});
    return;
  }
  if (process_) process_->deleteLater();
  process_ = process;
  output_ = output;
  log_.write(QStringLiteral("helper_spawned pid=%1").arg(process->processId()));
}

void AgentSupervisor::askToEnd() {
  // A stopped agent keeps a SIGTERM pending, and the port and the secret with it.
  ::kill(static_cast<pid_t>(process_->processId()), SIGCONT);
  process_->terminate();
}

void AgentSupervisor::stop() {
  if (stopped_) return;
  stopped_ = true;
  if (restart_) restart_->stop();
  if (!process_) return;
  // Its end is neither logged nor answered by a restart. The host waits for its last lines,
  // briefly, and for its end only as long as the agent's own shutdown may take.
  process_->disconnect(this);
  if (process_->state() != QProcess::NotRunning) {
    QElapsedTimer clock;
    clock.start();
    askToEnd();
    if (output_) output_->finish(kLastOutputMs);
    const int left = static_cast<int>(qMax<qint64>(0, kStopGraceMs - clock.elapsed()));
    if (process_->state() != QProcess::NotRunning && !process_->waitForFinished(left)) {
      process_->kill();
      process_->waitForFinished(1000);
    }
  } else if (output_) {
    output_->finish(0);
  }
  release();
}

void AgentSupervisor::replaceUnresponsive(qint64 failedPolls) {
  if (!process_ || process_->state() != QProcess::Running || unresponsive_ == process_) return;
  log_.write(QStringLiteral("helper_unresponsive pid=%1 failures=%2")
                 .arg(process_->processId())
                 .arg(failedPolls));
  unresponsive_ = process_;
  askToEnd();
  QTimer::singleShot(kUnresponsiveGraceMs, process_, [process = process_] {
    if (process->state() != QProcess::NotRunning) process->kill();
  });
}

void AgentSupervisor::ended(QProcess* process, int status, int reason) {
  log_.write(QStringLiteral("helper_exit status=%1 reason=%2").arg(status).arg(reason));
  const bool quick = startedAt_ && platform_.systemUptime() - *startedAt_ < 3.0;
  quickExits_ = quick && reason == 1 && status != 0 ? quickExits_ + 1 : 0;
  if (process_ == process) {
    process_ = nullptr;
    output_ = nullptr;
  }
  process->deleteLater();
  if (stopped_) return;
  if (!restart_) {
    restart_ = new QTimer(this);
    restart_->setObjectName(QStringLiteral("agentRestart"));
    restart_->setSingleShot(true);
    restart_->setInterval(1000);
    connect(restart_, &QTimer::timeout, this, &AgentSupervisor::start);
  }
  // One restart at a time, however many ends and failed polls come before it.
  if (!restart_->isActive()) restart_->start();
}

qint64 AgentSupervisor::processId() const {
  return process_ && process_->state() == QProcess::Running ? process_->processId() : 0;
}

std::optional<double> AgentSupervisor::secondsSinceStart() const {
  if (!startedAt_) return std::nullopt;
  return platform_.systemUptime() - *startedAt_;
}

std::optional<agent_port::Listener> AgentSupervisor::peerOf(quint32 localAddress, quint16 localPort,
                                                            quint32 remoteAddress,
                                                            quint16 remotePort) const {
  return agent_port::peerOf(localAddress, localPort, remoteAddress, remotePort, processId(),
                            platform_.agentExecutablePath());
}

void AgentSupervisor::stopStaleAgent(qint64 pid) {
  const double now = platform_.systemUptime();
  const bool first = !staleAgentStop_ || staleAgentStop_->first != pid;
  if (first) staleAgentStop_ = {pid, now};
  const bool force = now - staleAgentStop_->second >= 10.0;
  // Asked again at every poll while it shuts down; said in the log when it is first asked, and
  // for every SIGKILL.
  if (agent_port::stopStaleAgent(pid, platform_.agentExecutablePath(), force) && (first || force)) {
    log_.write(QStringLiteral("stale_agent_stop pid=%1 signal=%2")
                   .arg(pid)
                   .arg(force ? QStringLiteral("KILL") : QStringLiteral("TERM")));
  }
}

QString AgentSupervisor::startingDetails() const {
  if (quickExits_ < 2) return QStringLiteral("Приложение повторит подключение автоматически.");
  return QStringLiteral(
             "Служба завершается сразу после запуска; чаще всего порт %1 занят другой "
             "программой. Причина записана в журнале.")
      .arg(constants_.agentBaseURL.port());
}

void AgentSupervisor::release() {
  if (!process_) return;
  QProcess* process = std::exchange(process_, nullptr);
  process->disconnect(this);
  // What the agent still writes after this is not read: nothing of the host may run for a
  // process it let go.
  if (output_) {
    output_->finish(0);
    delete output_;
  }
  if (process->state() == QProcess::NotRunning) {
    delete process;
    return;
  }
  process->setParent(nullptr);
  releasedProcesses().append(process);
}

}  // namespace host
