#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "host/agent/agent_status.h"
#include "host/app/host_constants.h"

namespace host {

class AgentClient;
class AgentMonitor;
class AgentSupervisor;
class CredentialUnlock;
class DiagnosticLog;
class HostPlatform;
class LoginItem;
class PairingFlow;
class StatusWindow;
class TrayMenu;
class UpdateController;

// The host's controller: it makes the parts, connects them and keeps the operations the
// application, the tray menu and the window invoke, each handed to the part that owns it. It
// holds no state of its own beyond the parts. Everything runs on the Qt main thread.
class AppDelegate final : public QObject {
  Q_OBJECT

 public:
  AppDelegate(HostConstants constants, std::unique_ptr<HostPlatform> platform,
              QObject* parent = nullptr);
  ~AppDelegate() override;

  // --- Start-up and shutdown.
  void applicationDidFinishLaunching();
  // Idempotent: the first call stops the parts and the agent, later ones do nothing.
  void applicationWillTerminate();
  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
  void quitApplication();

  // --- Agent supervision and monitoring.
  void startBundledHelper();
  void refreshStatus();
  void refreshNow();
  void refreshPrinters();
  void resumeAfterSleep();

  // --- Pairing links handed over by the desktop (a second start of the program).
  void openURLs(const QList<QUrl>& urls);
  void processPendingPairing();
  void openSigningSettings();
  // One request to a host-only route of the agent (see AgentClient::appRequest).
  void pairingRequest(const char* path, const std::optional<QString>& ticket,
                      const QString& failureMessage,
                      std::function<void(std::optional<QByteArray>, std::optional<QString>)> done);

  // --- Window, tray and login item.
  void configureWindow();
  void showWindow();
  void updateStatus(const AgentStatus& status);
  void showAlert(const QString& title, const QString& message);
  void openPortal();
  void showLog();
  void updateLoginItemState();
  void toggleLoginItem(bool checked);

  // --- Update.
  void checkForUpdate();
  void handleUpdateButton();
  void downloadAvailableUpdate();

  // --- Diagnostic log.
  void logDiagnostic(const QString& message);

  const QString& appVersion() const { return appVersion_; }
  // The host ended to start again from its own path (its programs were replaced while it ran).
  bool restartRequested() const { return restartRequested_; }

  // The parts, for the application and for tests; each owns its state.
  const HostConstants& constants() const { return constants_; }
  HostPlatform& platform() { return *platform_; }
  DiagnosticLog& log() { return *log_; }
  AgentSupervisor& supervisor() { return *supervisor_; }
  AgentMonitor& monitor() { return *monitor_; }
  PairingFlow& pairing() { return *pairing_; }
  CredentialUnlock& credentialUnlock() { return *credentialUnlock_; }
  StatusWindow& window() { return *window_; }
  TrayMenu& tray() { return *tray_; }
  UpdateController& updates() { return *updates_; }

 private:
  void connectParts();

  const HostConstants constants_;
  const QString appVersion_;
  const std::unique_ptr<HostPlatform> platform_;
  // In the order they depend on each other; destroyed the other way round.
  const std::unique_ptr<DiagnosticLog> log_;
  std::unique_ptr<AgentSupervisor> supervisor_;
  std::unique_ptr<AgentClient> client_;
  std::unique_ptr<AgentMonitor> monitor_;
  std::unique_ptr<StatusWindow> window_;
  std::unique_ptr<TrayMenu> tray_;
  std::unique_ptr<PairingFlow> pairing_;
  std::unique_ptr<CredentialUnlock> credentialUnlock_;
  std::unique_ptr<LoginItem> loginItem_;
  std::unique_ptr<UpdateController> updates_;
  bool terminated_ = false;
  bool restartRequested_ = false;
};

}  // namespace host
