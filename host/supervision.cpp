#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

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

  const QString executable = platform_->agentExecutablePath();
  const QFileInfo info(executable);
  if (!info.isFile() || !info.isExecutable()) {
    logDiagnostic(QStringLiteral("helper_missing"));
    updateStatus(false, StatusColor::red, QStringLiteral("Служба печати отсутствует"),
                 QString::fromUtf8(texts::reinstallDetails));
    return;
  }

  ensureLogFile();
  helperLogHandle.reset();
  if (const int fd = diagnostic_log::openForAppend(logURL()); fd >= 0) {
    auto file = std::make_unique<QFile>();
    if (file->open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
      helperLogHandle = std::move(file);
    } else {
      ::close(fd);
    }
  }

  auto* process = new QProcess(this);
  process->setProgram(executable);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("OSTRIVEL_APP_SECRET"), appSecret);
  process->setProcessEnvironment(environment);
  process->setStandardInputFile(QProcess::nullDevice());
  // Both output streams go straight into the log file, not through the host.
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  if (helperLogHandle) {
    const int logFd = helperLogHandle->handle();
    process->setChildProcessModifier([logFd] {
      ::dup2(logFd, STDOUT_FILENO);
      ::dup2(logFd, STDERR_FILENO);
    });
  }

  ++helperAttempt;
  helperStartedAt = platform_->systemUptime();
  lastHealthDiagnostic.reset();
  logDiagnostic(QStringLiteral("helper_launch_begin attempt=%1").arg(helperAttempt));

  // The end notice names its own process, so an older agent's end never clears a newer one.
  connect(process, &QProcess::finished, this,
          [this, process](int exitCode, QProcess::ExitStatus exitStatus) {
            helperDidEnd(process, exitCode, exitStatus == QProcess::CrashExit ? 2 : 1);
          });

  process->start();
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
  logDiagnostic(QStringLiteral("helper_spawned pid=%1").arg(process->processId()));
}

void AppDelegate::helperDidEnd(QProcess* process, int status, int reason) {
  logDiagnostic(QStringLiteral("helper_exit status=%1 reason=%2").arg(status).arg(reason));
  const bool quick = helperStartedAt && platform_->systemUptime() - *helperStartedAt < 3.0;
  helperQuickExits_ = quick && reason == 1 && status != 0 ? helperQuickExits_ + 1 : 0;
  if (helperProcess == process) {
    helperProcess = nullptr;
    helperLogHandle.reset();
  }
  process->deleteLater();
  if (isQuitting) return;
  QTimer::singleShot(1000, this, [self = QPointer<AppDelegate>(this)] {
    if (self) self->startBundledHelper();
  });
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
  if (process->state() == QProcess::NotRunning) {
    delete process;
    return;
  }
  process->setParent(nullptr);
  releasedProcesses().append(process);
}

}  // namespace host
