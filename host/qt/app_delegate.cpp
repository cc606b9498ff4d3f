/*
 * Puts the host together and carries it from start to stop. The constructor makes the adapters,
 * hands them to the core and connects the widgets' signals to it; applicationDidFinishLaunching()
 * then builds the tray and the window, launches the core and begins to watch for wake-ups.
 * Quitting only ends the event loop: runApplication has tied its aboutToQuit signal to
 * applicationWillTerminate(), which stops the core. The destructor calls the same stop, for a
 * delegate that goes without that signal.
 */
#include "host/qt/app_delegate.h"

#include <QApplication>
#include <QCoreApplication>

#include "host/platform/agent_port.h"
#include "host/platform/agent_process_linux.h"
#include "host/platform/host_platform.h"
#include "host/platform/log_file_posix.h"
#include "host/platform/package_store_posix.h"
#include "host/platform/wake_signal_linux.h"
#include "host/qt/agent_channel_qt.h"
#include "host/qt/qt_clock.h"
#include "host/qt/qt_presenter.h"
#include "host/qt/status_window.h"
#include "host/qt/tray_menu.h"
#include "host/qt/update_transfer.h"

namespace host {

AppDelegate::AppDelegate(core::Settings settings, std::unique_ptr<HostPlatform> platform,
                         core::HostIdentity identity, const UpdateRequestSettings& update,
                         QObject* parent)
    : QObject(parent), platform_(std::move(platform)), settings_(std::move(settings)) {
  clock_ = std::make_unique<QtClock>();
  log_ = std::make_unique<FileLogSink>(platform_->logFilePath());
  process_ = std::make_unique<LinuxAgentProcess>(
      [platform = platform_.get()] { return platform->agentExecutablePath(); },
      QString::fromStdString(identity.appSecret), platform_->logFilePath(),
      [this](std::int64_t pid, int status, int reason) {
        // The core is made last, so core_ is still null for an end reported during construction.
        if (core_) core_->agentEnded(pid, status, reason);
      });
  channel_ = std::make_unique<QtAgentChannel>(
      settings_.agentPort, identity.appSecret,
      [process = process_.get()](quint32 localAddress, quint16 localPort, quint32 remoteAddress,
                                 quint16 remotePort) {
        // The pid and the program are asked for at each check, not once here, so a peer is
        // compared with the agent running at that moment. The bare process pointer holds because
        // process_ is declared before channel_ and so outlives it.
        return agent_port::peerOf(localAddress, localPort, remoteAddress, remotePort,
                                  process->runningPid(), process->program());
      });
  const QString version = QString::fromStdString(settings_.appVersion);
  window_ = std::make_unique<StatusWindow>(
      version, QString::fromStdString(settings_.updatePlatformName), settings_.wording);
  tray_ = std::make_unique<TrayMenu>();
  presenter_ = std::make_unique<QtPresenter>(*window_, *tray_);
  updateServer_ = std::make_unique<QtUpdateServer>(version, update.caFile, update.idleTimeoutMs,
                                                   update.totalTimeoutMs);
  packages_ = std::make_unique<PosixPackageStore>(
      QString::fromStdString(platform_->cacheFolder()) + QStringLiteral("/updates"),
      QString::fromStdString(platform_->downloadsFolder()));
  // identity is moved only here, after the process and the channel have been given its secret. The
  // clock goes in twice because QtClock is both the clock and the maker of timers.
  core_ = std::make_unique<core::HostCore>(
      settings_, std::move(identity),
      core::Shell{*clock_, *clock_, *channel_, *process_, *presenter_, *platform_, *log_,
                  *updateServer_, *packages_});
  core_->onRestartWanted([this] {
    // Set before the quit, as runApplication reads it once the event loop has ended.
    restartRequested_ = true;
    quitApplication();
  });
  connectWidgets();
}

AppDelegate::~AppDelegate() {
  applicationWillTerminate();
}

void AppDelegate::connectWidgets() {
  core::HostCore* core = core_.get();
  connect(window_.get(), &StatusWindow::refreshRequested, this, [core] { core->refreshPressed(); });
  connect(window_.get(), &StatusWindow::signingRequested, this,
          [core] { core->signingButtonPressed(); });
  connect(window_.get(), &StatusWindow::loginItemToggled, this,
          [core](bool checked) { core->loginItemToggled(checked); });
  connect(window_.get(), &StatusWindow::updateRequested, this,
          [core] { core->updateButtonPressed(); });
  connect(window_.get(), &StatusWindow::portalRequested, this, [core] { core->portalRequested(); });
  connect(window_.get(), &StatusWindow::logRequested, this, [core] { core->showLogRequested(); });
  connect(tray_.get(), &TrayMenu::openWindowRequested, window_.get(), &StatusWindow::showWindow);
  connect(tray_.get(), &TrayMenu::portalRequested, this, [core] { core->portalRequested(); });
  connect(tray_.get(), &TrayMenu::logRequested, this, [core] { core->showLogRequested(); });
  connect(tray_.get(), &TrayMenu::quitRequested, this, &AppDelegate::quitApplication);
}

void AppDelegate::applicationDidFinishLaunching() {
  // The host lives in the tray: closing its window must not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  const bool trayShown = tray_->build();
  window_->build(tray_->quitAction());
  core_->launched();
  if (!trayShown) core_->log("tray_unavailable");
  // If the stop has already run by now, its wake_.reset() is past: a watch made here would stay
  // and report wake-ups to a stopped core.
  if (terminated_) return;
  auto watch = std::make_unique<LogindWakeSignal>();
  if (!watch->failure().isEmpty()) {
    // Without a system bus (a container, a session without logind) the host works on without
    // the check after a wake-up; the agent's own polling still reaches the portal.
    core_->log("wake_watch_unavailable error=" + watch->failure().toStdString());
    return;
  }
  connect(watch.get(), &LogindWakeSignal::woke, this, [this] { core_->woke(); });
  wake_ = std::move(watch);
}

void AppDelegate::applicationWillTerminate() {
  if (terminated_) return;
  // Raised first, so that a second call made while the core is stopping returns at once. The watch
  // is dropped before the core stops, so no wake-up reaches it halfway.
  terminated_ = true;
  wake_.reset();
  core_->terminate();
}

void AppDelegate::quitApplication() {
  QCoreApplication::quit();
}

void AppDelegate::openURLs(const QStringList& arguments) {
  std::vector<std::string> handed;
  for (const QString& argument : arguments) handed.push_back(argument.toStdString());
  core_->argumentsHandedOver(handed);
}

}  // namespace host
