#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>

#include "host/agent_output.h"
#include "host/app_delegate.h"
#include "host/tray_icon.h"

// Start-up, shutdown and the removal of the agent's old launchd job.
namespace host {
namespace {

constexpr const char* kLegacyLabel = "ru.lumivexora.print-agent";
// How long the agent's output is still read after its SIGTERM at shutdown: it ends within
// milliseconds when nothing is under way.
constexpr int kLastOutputMs = 1000;

}  // namespace

void AppDelegate::applicationDidFinishLaunching() {
  logDiagnostic(QStringLiteral("app_launch version=%1 os=%2 pid=%3")
                    .arg(appVersion(), platform_->operatingSystemVersion())
                    .arg(QCoreApplication::applicationPid()));

  // The host lives in the tray: closing its window must not end it.
  QApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
  buildStatusItem();

  logDiagnostic(QStringLiteral("legacy_check_begin"));
  const bool migrated = stopLegacyAgent();
  logDiagnostic(QStringLiteral("legacy_check_end migrated=%1")
                    .arg(migrated ? QStringLiteral("true") : QStringLiteral("false")));

  QTimer::singleShot(migrated ? 700 : 100, this, [self = QPointer<AppDelegate>(this)] {
    if (self) self->startBundledHelper();
    if (self) self->refreshStatus();
    // That first poll finds the new agent's port still closed; one more shortly after shows a
    // ready agent a moment after start-up instead of at the next 3-second tick.
    QTimer::singleShot(300, self, [self] {
      if (self && !self->isAgentReady) self->refreshStatus();
    });
  });

  configureWindow();
  updateLoginItemState();

  if (platform_->runsFromDiskImage()) {
    showAlert(QStringLiteral("Переместите программу"),
              QStringLiteral("Перетащите «Агент OSTRIVEL» из образа диска в папку «Программы», "
                             "затем откройте установленную копию."));
  }

  removeUpdateLeftovers();
  checkForUpdate();

  pollTimer = new QTimer(this);
  pollTimer->setInterval(3000);
  connect(pollTimer, &QTimer::timeout, this, [self = QPointer<AppDelegate>(this)] {
    if (self) self->refreshStatus();
  });
  pollTimer->start();

  updateTimer = new QTimer(this);
  updateTimer->setInterval(static_cast<int>(constants_.updateCheckInterval * 1000));
  connect(updateTimer, &QTimer::timeout, this, [self = QPointer<AppDelegate>(this)] {
    if (self) self->checkForUpdate();
  });
  updateTimer->start();

  showWindow();
  startWakeWatch();
}

void AppDelegate::applicationWillTerminate() {
  if (isQuitting) return;
  logDiagnostic(QStringLiteral("app_terminate"));
  isQuitting = true;
  stopWakeWatch();
  if (pollTimer) pollTimer->stop();
  if (updateTimer) updateTimer->stop();
  if (helperRestart_) helperRestart_->stop();
  if (helperProcess) {
    // Its end is neither logged nor answered by a restart; the host does not wait for it,
    // only for its last lines, briefly.
    helperProcess->disconnect(this);
    if (helperProcess->state() != QProcess::NotRunning) helperProcess->terminate();
    if (helperLogHandle) helperLogHandle->finish(kLastOutputMs);
    releaseHelper();
  }
}

void AppDelegate::quitApplication() {
  QCoreApplication::quit();
}

bool AppDelegate::stopLegacyAgent() {
  const QString plist =
      platform_->homeFolder() + QStringLiteral("/Library/LaunchAgents/%1.plist").arg(kLegacyLabel);
  if (!QFile::exists(plist)) return false;
  QProcess launchctl;
  launchctl.setProgram(platform_->launchctlProgram());
  launchctl.setArguments(
      {QStringLiteral("bootout"),
       QStringLiteral("gui/%1/%2").arg(platform_->realUserId()).arg(kLegacyLabel)});
  launchctl.setStandardOutputFile(QProcess::nullDevice());
  launchctl.setStandardErrorFile(QProcess::nullDevice());
  launchctl.start();
  // Neither a failed start nor the exit status matters: the job may simply not be loaded.
  if (launchctl.waitForStarted(-1)) launchctl.waitForFinished(-1);
  QFile::remove(plist);
  return true;
}

void AppDelegate::buildStatusItem() {
  statusMenu_ = std::make_unique<QMenu>();
  statusMenu_->addAction(QStringLiteral("Открыть «Агент OSTRIVEL»"), this,
                         &AppDelegate::showWindow);
  statusMenuItem = statusMenu_->addAction(QStringLiteral("Проверяем службу…"));
  statusMenuItem->setEnabled(false);
  statusMenu_->addSeparator();
  statusMenu_->addAction(QStringLiteral("Открыть кабинет"), this, &AppDelegate::openPortal);
  statusMenu_->addAction(QStringLiteral("Показать журнал"), this, &AppDelegate::showLog);
  statusMenu_->addSeparator();
  quitAction_ = statusMenu_->addAction(QStringLiteral("Завершить программу"), this,
                                       &AppDelegate::quitApplication);
  quitAction_->setShortcut(QKeySequence::Quit);

  statusItem = new QSystemTrayIcon(this);
  statusItem->setContextMenu(statusMenu_.get());
  applyStatusToTray();
  // A click on the icon itself opens the window, as Linux users expect of tray programs.
  connect(statusItem, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
              showWindow();
            }
          });
  statusItem->show();
  if (!QSystemTrayIcon::isSystemTrayAvailable() && !trayUnavailableLogged_) {
    trayUnavailableLogged_ = true;
    logDiagnostic(QStringLiteral("tray_unavailable"));
  }
}

}  // namespace host
