#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "host/agent_documents.h"
#include "host/agent_output.h"
#include "host/agent_port.h"
#include "host/host_constants.h"
#include "host/host_platform.h"
#include "host/update/available_update.h"

class QAction;
class QCheckBox;
class QDialog;
class QLabel;
class QMenu;
class QNetworkAccessManager;
class QNetworkReply;
class QProcess;
class QPushButton;
class QSystemTrayIcon;
class QTableView;
class QTimer;

namespace host {

class PrintersModel;

// The colours a status is shown in; the tray icon and the status dot follow them.
enum class StatusColor { checking, green, orange, red };

// The host's one controller: every piece of its state and every operation. Everything runs on
// the Qt main thread; timers and delayed jobs hold it through QPointer. The operations are
// defined in one file per concern (startup, supervision, diagnostic log, status window,
// health and printer polling, pairing, credential unlock, login item, update).
class AppDelegate : public QObject {
  Q_OBJECT

 public:
  AppDelegate(HostConstants constants, std::unique_ptr<HostPlatform> platform,
              QObject* parent = nullptr);
  ~AppDelegate() override;

  // --- Entry points, in the order the application, menu and window invoke them.
  // Pairing links handed over by the desktop (a second start of the program).
  void openURLs(const QList<QUrl>& urls);
  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
  void showWindow();
  void openPortal();
  void showLog();
  void quitApplication();
  void refreshNow();
  void handleUpdateButton();
  void downloadAvailableUpdate();
  void toggleLoginItem(bool checked);
  void resumeAfterSleep();
  void openSigningSettings();

  // --- Start-up and shutdown.
  bool stopLegacyAgent();
  const QString& appVersion();

  // --- Agent supervision.
  void startBundledHelper();
  // Who holds the agent's port: nothing that carries the app secret goes anywhere but to the
  // agent this host started.
  agent_port::Listener agentPortListener() const;

  // --- Diagnostic log.
  void logDiagnostic(const QString& message);
  void ensureLogFile();
  const QString& logURL();

  // --- Status window.
  void configureWindow();
  void updateStatus(bool ready, StatusColor color, const QString& title, const QString& details);
  void showAlert(const QString& title, const QString& message);
  // Shows `printers` in the table, and the empty-list label exactly when there are none.
  void reloadPrintersTable();

  // --- Health and printer polling, wake-up.
  void refreshStatus();
  void resumeSigningIfNeeded();
  void refreshPrinters();

  // --- Pairing and the app channel.
  void processPendingPairing();
  using PairingCompletion =
      std::function<void(std::optional<QByteArray> body, std::optional<QString> error)>;
  void pairingRequest(const QString& path, const std::optional<QString>& ticket,
                      const QString& failureMessage, PairingCompletion completion);

  // --- Login item.
  void updateLoginItemState();

  // --- Update.
  void checkForUpdate();
  // Removes the part files of downloads that the end of an earlier host cut short.
  void removeUpdateLeftovers();

  // --- Sessions, created on first use.
  QNetworkAccessManager* session();
  QNetworkAccessManager* updateSession();
  QNetworkAccessManager* pairingSession();

  const HostConstants& constants() const { return constants_; }
  HostPlatform& platform() { return *platform_; }
  // Whether a system tray carries the icon; without one closing the window must not strand
  // the user, and a second start brings the window back.
  bool hasTray() const;

  // --- State (fields of the controller). Read by tests; written by the operations only.
  QSystemTrayIcon* statusItem = nullptr;
  QAction* statusMenuItem = nullptr;
  QPointer<QDialog> window;
  QPointer<QLabel> statusDot;
  QPointer<QLabel> statusTitle;
  QPointer<QLabel> statusDetails;
  QPointer<QLabel> signingDetails;
  QPointer<QPushButton> signingButton;
  QPointer<QTableView> printersTable;
  QPointer<QLabel> emptyPrintersLabel;
  QPointer<QCheckBox> loginItemButton;
  QPointer<QPushButton> refreshButton;
  QPointer<QLabel> updateLabel;
  QPointer<QPushButton> updateButton;
  QProcess* helperProcess = nullptr;
  // The running agent's output on its way to the log (owned by `helperProcess`).
  QPointer<AgentOutput> helperLogHandle;
  QTimer* pollTimer = nullptr;
  QTimer* updateTimer = nullptr;
  bool refreshInFlight = false;
  bool printerRefreshInFlight = false;
  QList<Printer> printers;
  const QString launchID;
  const double launchUptime;
  qint64 helperAttempt = 0;
  std::optional<double> helperStartedAt;
  std::optional<QString> lastHealthDiagnostic;
  std::optional<QString> lastPrinterDiagnostic;
  qint64 healthFailures = 0;
  bool isQuitting = false;
  bool isAgentReady = false;
  bool updateCheckInFlight = false;
  std::optional<update::AvailableUpdate> availableUpdate;
  const QString appSecret;
  std::optional<QString> pendingPairingToken;
  bool pairingInFlight = false;
  // The alert of a failed pairing is open: a link now waits in `pendingPairingToken`.
  bool pairingAlertOpen = false;
  bool needsCredentialAccess = false;
  bool credentialAccessInFlight = false;
  bool resumeCheckPending = false;
  bool resumeRequestInFlight = false;
  // The colour of the last status; the tray icon is drawn in it.
  StatusColor statusColor = StatusColor::checking;

 private:
  // Start-up, supervision, window.
  void buildStatusItem();
  void helperDidEnd(QProcess* process, int status, int reason);
  // Lets go of the agent process without waiting for it or killing it.
  void releaseHelper();
  // Asks an agent left by a host that is gone to free the port; SIGKILL when it is still there
  // 10 s after its SIGTERM.
  void stopStaleAgent(qint64 pid);
  // The status of a port held by another program; logged once for each holder.
  void showPortTaken(const agent_port::Listener& listener);
  // The details of the "starting" status: the plain retry note, or why the agent keeps ending
  // when it does so right after every start.
  QString startingDetails() const;
  void applyStatusToTray();

  // Health and printer polling, wake-up.
  void startWakeWatch();
  void stopWakeWatch();
  // Title and enabled state of the signing button from the two credential flags.
  void applySigningButtonState();
  // The wake-up watch (a LogindWakeSignal) while it runs.
  QObject* wakeWatch_ = nullptr;
  void handleHealthResult(std::optional<AgentHealth> health, const QString& error, int statusCode,
                          double startedAt);
  // `refusal`: the agent's message when it answered with an error.
  void handlePrintersResult(std::optional<PrintersResponse> response,
                            std::optional<QString> refusal, const QString& error, int statusCode,
                            double startedAt);

  // Pairing.
  void showPairingConfirmation(const QString& token, const PairingPreview& preview);
  // Shows the pairing's alert; the pairing ends when it is closed.
  void endPairingWithAlert(const QString& message);

  // Update.
  void showUpdateCheckResult(int statusCode, std::optional<update::AvailableUpdate> found,
                             bool failed);
  // The update label's text in one of its colours; the colour's name is also its "tint"
  // property ("secondary", "orange", "green", "red").
  enum class UpdateTint { secondary, orange, green, red };
  void setUpdateLabel(const QString& text, UpdateTint tint);
  // Where a package is written while it arrives.
  QString updateCacheFolder() const;
  void showDownloadProgress(const QString& filename, qint64 received, qint64 total);
  void showDownloadResult(const update::AvailableUpdate& update,
                          const std::variant<QString, update::UpdateError>& result);

  HostConstants constants_;
  std::unique_ptr<HostPlatform> platform_;
  std::optional<QString> appVersion_;
  std::optional<QString> logURL_;
  QNetworkAccessManager* session_ = nullptr;
  QNetworkAccessManager* updateSession_ = nullptr;
  QNetworkAccessManager* pairingSession_ = nullptr;
  std::unique_ptr<QMenu> statusMenu_;
  QAction* quitAction_ = nullptr;
  PrintersModel* printersModel_ = nullptr;
  bool trayUnavailableLogged_ = false;
  QString trayStatusTitle_ = QStringLiteral("Проверяем службу…");
  int helperQuickExits_ = 0;         // agents in a row that failed within seconds of their start
  QTimer* helperRestart_ = nullptr;  // the one restart after an agent's end, while it is due
  // The stale agent asked to end, and when it was first asked.
  std::optional<std::pair<qint64, double>> staleAgentStop_;
  std::optional<QString> lastPortHolderDiagnostic_;
};

}  // namespace host
