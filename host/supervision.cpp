#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include "host/agent_output.h"
#include "host/app_delegate.h"
#include "host/diagnostic_log.h"
#include "host/platform_texts.h"
#include "host/window_texts.h"

// Starting the agent, noticing its end and starting it again.
namespace host {
namespace {

// Agent processes let go at shutdown. QProcess's destructor would kill the agent and wait for
// it; the agent must instead get its SIGTERM and finish in-flight work on its own. Kept
// reachable for the rest of the process so nothing destroys them: the list itself is never
// destroyed either, or it would let go of them at exit (a leak to the leak checker).
QList<QProcess*>& releasedProcesses() {
  static auto* const processes = new QList<QProcess*>;
  return *processes;
}

}  // namespace

void AppDelegate::startBundledHelper() {
  if (isQuitting) return;
  if (helperProcess && helperProcess->state() != QProcess::NotRunning) return;
  // A restart is already on its way: a failed poll meanwhile starts nothing, or every poll
  // would add an agent of its own to the one the restart brings.
  if (helperRestart_ && helperRestart_->isActive()) return;

  const QString executable = platform_->agentExecutablePath();
  const QFileInfo info(executable);
  if (!info.isFile() || !info.isExecutable()) {
    logDiagnostic(QStringLiteral("helper_missing"));
    updateStatus(false, StatusColor::red, QStringLiteral("Служба печати отсутствует"),
                 QString::fromUtf8(texts::reinstallDetails));
    return;
  }

  ensureLogFile();
  auto* process = new QProcess(this);
  process->setProgram(executable);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("OSTRIVEL_APP_SECRET"), appSecret);
  process->setProcessEnvironment(environment);
  process->setStandardInputFile(QProcess::nullDevice());
  // Both output streams reach the log through the host, which writes them in whole lines; the
  // sink holds the path only, so output that is still read during shutdown needs nothing else.
  AgentOutput* output = AgentOutput::open(
      [path = logURL()](const QByteArray& lines) {
        diagnostic_log::ensureFile(path);
        diagnostic_log::append(path, lines);
      },
      process);
  // Without a pipe the streams stay the host's own.
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  const pid_t host = ::getpid();
  const int outputFd = output ? output->writeEnd() : -1;
  process->setChildProcessModifier([host, outputFd] {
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

  ++helperAttempt;
  helperStartedAt = platform_->systemUptime();
  lastHealthDiagnostic.reset();
  logDiagnostic(QStringLiteral("helper_launch_begin attempt=%1").arg(helperAttempt));

  // The end notice names its own process, so an older agent's end never clears a newer one.
  connect(process, &QProcess::finished, this,
          [this, process, output = QPointer<AgentOutput>(output)](int exitCode,
                                                                  QProcess::ExitStatus exitStatus) {
            // The agent's last lines come before the line about its end.
            if (output) output->finish(0);
            helperDidEnd(process, exitCode, exitStatus == QProcess::CrashExit ? 2 : 1);
          });

  process->start();
  if (output) output->closeWriteEnd();
  if (!process->waitForStarted(10000)) {
    logDiagnostic(QStringLiteral("helper_launch_failed domain=QProcess code=%1")
                      .arg(static_cast<int>(process->error())));
    updateStatus(false, StatusColor::red, QStringLiteral("Не удалось запустить службу"),
                 window_texts::launchFailureDetails(process->error()));
    process->disconnect(this);
    process->deleteLater();
    return;
  }
  if (helperProcess) helperProcess->deleteLater();
  helperProcess = process;
  helperLogHandle = output;
  logDiagnostic(QStringLiteral("helper_spawned pid=%1").arg(process->processId()));
}

void AppDelegate::helperDidEnd(QProcess* process, int status, int reason) {
  logDiagnostic(QStringLiteral("helper_exit status=%1 reason=%2").arg(status).arg(reason));
  const bool quick = helperStartedAt && platform_->systemUptime() - *helperStartedAt < 3.0;
  helperQuickExits_ = quick && reason == 1 && status != 0 ? helperQuickExits_ + 1 : 0;
  if (helperProcess == process) {
    helperProcess = nullptr;
    helperLogHandle = nullptr;
  }
  process->deleteLater();
  if (isQuitting) return;
  if (!helperRestart_) {
    helperRestart_ = new QTimer(this);
    helperRestart_->setSingleShot(true);
    helperRestart_->setInterval(1000);
    connect(helperRestart_, &QTimer::timeout, this, &AppDelegate::startBundledHelper);
  }
  // One restart at a time, however many ends and failed polls come before it.
  if (!helperRestart_->isActive()) helperRestart_->start();
}

agent_port::Listener AppDelegate::agentPortListener() const {
  const qint64 pid =
      helperProcess && helperProcess->state() == QProcess::Running ? helperProcess->processId() : 0;
  return agent_port::listenerOn(constants_.privateAgentURL.port(), pid,
                                platform_->agentExecutablePath());
}

void AppDelegate::stopStaleAgent(qint64 pid) {
  const double now = platform_->systemUptime();
  const bool first = !staleAgentStop_ || staleAgentStop_->first != pid;
  if (first) staleAgentStop_ = {pid, now};
  const bool force = now - staleAgentStop_->second >= 10.0;
  // Asked again at every poll while it shuts down; said in the log when it is first asked, and
  // for every SIGKILL.
  if (agent_port::stopStaleAgent(pid, platform_->agentExecutablePath(), force) &&
      (first || force)) {
    logDiagnostic(QStringLiteral("stale_agent_stop pid=%1 signal=%2")
                      .arg(pid)
                      .arg(force ? QStringLiteral("KILL") : QStringLiteral("TERM")));
  }
  updateStatus(false, StatusColor::orange, QStringLiteral("Служба запускается…"),
               QStringLiteral("Завершаем службу, которая осталась от прошлого запуска программы."));
}

void AppDelegate::showPortTaken(const agent_port::Listener& listener) {
  const QString diagnostic =
      QStringLiteral("port_taken uid=%1 pid=%2")
          .arg(listener.uid)
          .arg(listener.pid > 0 ? QString::number(listener.pid) : QStringLiteral("unknown"));
  if (lastPortHolderDiagnostic_ != diagnostic) {
    logDiagnostic(diagnostic);
    lastPortHolderDiagnostic_ = diagnostic;
  }
  const int port = constants_.privateAgentURL.port();
  updateStatus(false, StatusColor::red, QStringLiteral("Порт %1 занят другой программой").arg(port),
               QStringLiteral("На порту %1 отвечает не служба этой программы: приложение ничего ей "
                              "не передаёт. Завершите программу, которая занимает порт, и служба "
                              "запустится автоматически.")
                   .arg(port));
}

QString AppDelegate::startingDetails() const {
  if (helperQuickExits_ < 2)
    return QStringLiteral("Приложение повторит подключение автоматически.");
  return QStringLiteral(
             "Служба завершается сразу после запуска; чаще всего порт %1 занят другой "
             "программой. Причина записана в журнале.")
      .arg(constants_.agentBaseURL.port());
}

void AppDelegate::releaseHelper() {
  if (!helperProcess) return;
  QProcess* process = std::exchange(helperProcess, nullptr);
  process->disconnect(this);
  // What the agent still writes after this is not read: nothing of the host may run for a
  // process it let go.
  if (helperLogHandle) {
    helperLogHandle->finish(0);
    delete helperLogHandle;
  }
  if (process->state() == QProcess::NotRunning) {
    delete process;
    return;
  }
  process->setParent(nullptr);
  releasedProcesses().append(process);
}

}  // namespace host
