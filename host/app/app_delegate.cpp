/*
 * Builds the parts of the host, wires their signals together and runs them from launch to
 * termination. State travels by signals: the supervisor reports to the monitor, and the monitor's
 * status goes through updateStatus to the window and the tray. User actions come back from the
 * window and the tray as signals to slots here, which mostly pass the call on to the part in
 * charge. applicationDidFinishLaunching has to run before the window is used, as it builds the
 * tray and then the window; applicationWillTerminate stops the parts.
 */
#include "host/app/app_delegate.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include "host/agent/agent_client.h"
#include "host/agent/agent_monitor.h"
#include "host/agent/agent_supervisor.h"
#include "host/build_settings.h"
#include "host/log/diagnostic_log.h"
#include "host/pairing/credential_unlock.h"
#include "host/pairing/pairing_flow.h"
#include "host/platform/host_platform.h"
#include "host/ui/login_item.h"
#include "host/ui/status_window.h"
#include "host/ui/tray_menu.h"
#include "host/ui/window_texts.h"
#include "host/update/update_controller.h"

namespace host {
namespace {

// Gives 36 characters: 32 upper-case hex digits and 4 hyphens. The constructor joins two of them
// into the 72-character app secret, so every delegate has a new one.
QString newUpperUuid() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

}  // namespace

// The parameters are moved into the members, so the later initialisers and the body must use
// constants_ and platform_. For the same reason platform_ must be initialised before log_, whose
// initialiser calls it.
AppDelegate::AppDelegate(HostConstants constants, std::unique_ptr<HostPlatform> platform,
                         QObject* parent)
    : QObject(parent),
      constants_(std::move(constants)),
      appVersion_(QString::fromUtf8(build::version)),
      platform_(std::move(platform)),
      log_(std::make_unique<DiagnosticLog>(platform_->logFilePath(), [platform = platform_.get()] {
        return platform->systemUptime();
      })) {
  // The parts are children too, so that tests find their timers by name.
  supervisor_ = std::make_unique<AgentSupervisor>(constants_, *platform_, *log_,
                                                  newUpperUuid() + newUpperUuid(), this);
  // The order matters from here on: a part gets references to the parts it works with, so those
  // must exist before it is made.
  client_ = std::make_unique<AgentClient>(constants_, *supervisor_, this);
  monitor_ =
      std::make_unique<AgentMonitor>(constants_, *platform_, *log_, *supervisor_, *client_, this);
  window_ = std::make_unique<StatusWindow>(appVersion_, constants_.updatePlatformName, this);
  tray_ = std::make_unique<TrayMenu>(*log_, this);
  pairing_ = std::make_unique<PairingFlow>(*client_, *monitor_, *window_, this);
  credentialUnlock_ = std::make_unique<CredentialUnlock>(constants_, *platform_, *client_, this);
  loginItem_ = std::make_unique<LoginItem>(*platform_, *window_, this);
  updates_ = std::make_unique<UpdateController>(constants_, *platform_, *log_, *window_,
                                                appVersion_, this);
  // Comes last, because the connections need every part to exist; a signal sent from a part's
  // constructor would reach nobody.
  connectParts();
}

// The parts have two owners, the unique_ptr members and this QObject. The members go first, and a
// deleted child takes itself off its parent's list, so the base destructor does not delete it
// again.
AppDelegate::~AppDelegate() = default;

void AppDelegate::connectParts() {
  // The agent's state: the monitor owns it, the window and the tray show it.
  connect(supervisor_.get(), &AgentSupervisor::startFailed, monitor_.get(), &AgentMonitor::report);
  connect(supervisor_.get(), &AgentSupervisor::launching, monitor_.get(),
          &AgentMonitor::agentLaunching);
  connect(monitor_.get(), &AgentMonitor::statusChanged, this, &AppDelegate::updateStatus);
  connect(monitor_.get(), &AgentMonitor::refreshingChanged, window_.get(),
          &StatusWindow::setRefreshing);
  connect(monitor_.get(), &AgentMonitor::printersChanged, window_.get(),
          &StatusWindow::showPrinters);
  connect(monitor_.get(), &AgentMonitor::printersRefused, window_.get(),
          &StatusWindow::showPrintersRefusal);
  connect(monitor_.get(), &AgentMonitor::agentReady, this, &AppDelegate::processPendingPairing);
  // The flag is set before the quit, so it already holds when the event loop ends.
  connect(monitor_.get(), &AgentMonitor::restartWanted, this, [this] {
    restartRequested_ = true;
    quitApplication();
  });
  // CredentialUnlock::failed writes through showSigningLine too, so a new signing status takes the
  // place of a failure text shown before it.
  connect(monitor_.get(), &AgentMonitor::signingChanged, this, [this](const SigningStatus& s) {
    window_->showSigningLine(window_texts::signingLine(s));
    credentialUnlock_->setSigningStatus(s);
  });

  // Pairing and the signing button.
  connect(pairing_.get(), &PairingFlow::refreshWanted, this, &AppDelegate::refreshStatus);
  connect(credentialUnlock_.get(), &CredentialUnlock::buttonChanged, window_.get(),
          &StatusWindow::showSigningButton);
  connect(credentialUnlock_.get(), &CredentialUnlock::failed, window_.get(),
          &StatusWindow::showSigningLine);
  connect(credentialUnlock_.get(), &CredentialUnlock::refreshWanted, this,
          &AppDelegate::refreshStatus);

  // The rest of the window.
  connect(updates_.get(), &UpdateController::rowChanged, window_.get(),
          &StatusWindow::showUpdateRow);
  connect(loginItem_.get(), &LoginItem::stateChanged, window_.get(), &StatusWindow::showLoginItem);
  connect(window_.get(), &StatusWindow::refreshRequested, this, &AppDelegate::refreshNow);
  connect(window_.get(), &StatusWindow::signingRequested, this, &AppDelegate::openSigningSettings);
  connect(window_.get(), &StatusWindow::loginItemToggled, this, &AppDelegate::toggleLoginItem);
  connect(window_.get(), &StatusWindow::updateRequested, this, &AppDelegate::handleUpdateButton);
  connect(window_.get(), &StatusWindow::portalRequested, this, &AppDelegate::openPortal);
  connect(window_.get(), &StatusWindow::logRequested, this, &AppDelegate::showLog);

  // The tray menu.
  connect(tray_.get(), &TrayMenu::openWindowRequested, this, &AppDelegate::showWindow);
  connect(tray_.get(), &TrayMenu::portalRequested, this, &AppDelegate::openPortal);
  connect(tray_.get(), &TrayMenu::logRequested, this, &AppDelegate::showLog);
  connect(tray_.get(), &TrayMenu::quitRequested, this, &AppDelegate::quitApplication);
}

void AppDelegate::applicationDidFinishLaunching() {
  logDiagnostic(QStringLiteral("app_launch version=%1 os=%2 pid=%3")
                    .arg(appVersion_, platform_->operatingSystemVersion())
                    .arg(QCoreApplication::applicationPid()));

  // The host lives in the tray: closing its window must not end it.
  QApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
  tray_->build();

  // The two lines enclose the removal: a log that ends with the first one shows that the removal
  // did not return.
  logDiagnostic(QStringLiteral("legacy_check_begin"));
  const bool migrated = platform_->removeLegacyAgent();
  logDiagnostic(QStringLiteral("legacy_check_end migrated=%1")
                    .arg(migrated ? QStringLiteral("true") : QStringLiteral("false")));

  // The wait is 700 ms when an old agent was removed and 100 ms otherwise. With `this` as context
  // the call is dropped if the delegate is destroyed first. The start can hold the main thread for
  // up to 10 s, the supervisor's limit for a process to start; the first poll follows it.
  QTimer::singleShot(migrated ? 700 : 100, this, [self = QPointer<AppDelegate>(this)] {
    if (self) self->startBundledHelper();
    if (self) self->refreshStatus();
    // That first poll finds the new agent's port still closed; one more shortly after shows a
    // ready agent a moment after start-up instead of at the next 3-second tick.
    QTimer::singleShot(300, self, [self] {
      // The readiness test spares this poll when the first one already found the agent.
      if (self && !self->monitor_->isReady()) self->refreshStatus();
    });
  });

  // Needs the tray built above, since the window takes over its quit action; the login item state
  // and the alert below need the window in turn.
  configureWindow();
  updateLoginItemState();
  if (const std::optional<StartupAlert> alert = platform_->startupAlert()) {
    showAlert(alert->title, alert->message);
  }

  updates_->removeLeftovers();
  checkForUpdate();
  monitor_->start();
  updates_->start();
  showWindow();
}

// Does its work once, however often it is called. The supervisor comes last because its stop()
// blocks: up to 6 s from the SIGTERM, reading the last output included, then up to 1 s more after
// a SIGKILL. If reading takes 1 s, 5 s are left for the agent's end. The monitor is stopped before
// that wait.
void AppDelegate::applicationWillTerminate() {
  if (terminated_) return;
  terminated_ = true;
  logDiagnostic(QStringLiteral("app_terminate"));
  monitor_->stop();
  updates_->stop();
  pairing_->stop();
  supervisor_->stop();
}

// Only asks the event loop to end and returns at once, so code after a call still runs; the parts
// are not stopped here.
void AppDelegate::quitApplication() {
  QCoreApplication::quit();
}

// Returns no result: a failed start comes back as startFailed, which goes to the monitor. A call
// while an agent runs or a restart is due does nothing.
void AppDelegate::startBundledHelper() {
  supervisor_->start();
}

void AppDelegate::refreshStatus() {
  monitor_->refreshStatus();
}

void AppDelegate::refreshNow() {
  monitor_->refreshStatus();
}

void AppDelegate::refreshPrinters() {
  monitor_->refreshPrinters();
}

void AppDelegate::resumeAfterSleep() {
  monitor_->resumeAfterSleep();
}

void AppDelegate::openURLs(const QList<QUrl>& urls) {
  pairing_->openURLs(urls);
}

// Runs whenever the monitor emits agentReady, while openURLs passes links on at any time, ready
// agent or not.
void AppDelegate::processPendingPairing() {
  pairing_->processPending();
}

void AppDelegate::openSigningSettings() {
  credentialUnlock_->openSigningSettings();
}

void AppDelegate::pairingRequest(
    const char* path, const std::optional<QString>& ticket, const QString& failureMessage,
    std::function<void(std::optional<QByteArray>, std::optional<QString>)> done) {
  client_->appRequest(path, ticket, failureMessage, this, std::move(done));
}

void AppDelegate::configureWindow() {
  window_->build(tray_->quitAction());
}

void AppDelegate::showWindow() {
  window_->showWindow();
}

// The one place where a status reaches both views; keep the calls together, or the window and the
// tray could show different states.
void AppDelegate::updateStatus(const AgentStatus& status) {
  window_->showStatus(status);
  tray_->showStatus(status);
}

void AppDelegate::showAlert(const QString& title, const QString& message) {
  window_->showAlert(title, message);
}

void AppDelegate::openPortal() {
  platform_->openUrl(constants_.portalURL);
}

void AppDelegate::showLog() {
  log_->reveal(*platform_, *window_);
}

void AppDelegate::updateLoginItemState() {
  loginItem_->updateState();
}

void AppDelegate::toggleLoginItem(bool checked) {
  loginItem_->toggle(checked);
}

// Called once directly at launch, before updates_->start().
void AppDelegate::checkForUpdate() {
  updates_->checkForUpdate();
}

void AppDelegate::handleUpdateButton() {
  updates_->handleButton();
}

void AppDelegate::downloadAvailableUpdate() {
  updates_->downloadAvailableUpdate();
}

void AppDelegate::logDiagnostic(const QString& message) {
  log_->write(message);
}

}  // namespace host
