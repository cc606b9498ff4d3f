#pragma once

#include <QObject>
#include <QStringList>
#include <memory>

#include "host/core/host_core.h"
#include "host/core/settings.h"
#include "host/qt/shell_settings.h"

namespace host {

class FileLogSink;
class HostPlatform;
class LinuxAgentProcess;
class LogindWakeSignal;
class PosixPackageStore;
class QtAgentChannel;
class QtClock;
class QtPresenter;
class QtUpdateServer;
class StatusWindow;
class TrayMenu;

// The Qt shell: it makes the core and the adapters it works through (the clock, the agent's
// channel and process, the window and tray, the log file, the update server and the package
// store), connects the widgets' and the system's events to the core, and starts and stops it.
// Everything runs on the Qt main thread.
class AppDelegate final : public QObject {
  Q_OBJECT

 public:
  AppDelegate(core::Settings settings, std::unique_ptr<HostPlatform> platform,
              core::HostIdentity identity = core::HostIdentity::make(),
              const UpdateRequestSettings& update = updateRequestSettingsForThisBuild(),
              QObject* parent = nullptr);
  ~AppDelegate() override;

  // The window and the tray are built and the core's start-up runs; the wake-ups are watched.
  void applicationDidFinishLaunching();
  // Idempotent: the first call stops the core and the agent, later ones do nothing.
  void applicationWillTerminate();
  void quitApplication();
  // What a start handed over (its arguments, or a second start's): none asks for the window,
  // else pairing links.
  void openURLs(const QStringList& arguments);
  // The host ended to start again from its own path (its programs were replaced while it ran).
  bool restartRequested() const { return restartRequested_; }

 private:
  void connectWidgets();

  const std::unique_ptr<HostPlatform> platform_;
  const core::Settings settings_;
  // In the order they depend on each other; destroyed the other way round.
  std::unique_ptr<QtClock> clock_;
  std::unique_ptr<FileLogSink> log_;
  std::unique_ptr<LinuxAgentProcess> process_;
  std::unique_ptr<QtAgentChannel> channel_;
  std::unique_ptr<StatusWindow> window_;
  std::unique_ptr<TrayMenu> tray_;
  std::unique_ptr<QtPresenter> presenter_;
  std::unique_ptr<QtUpdateServer> updateServer_;
  std::unique_ptr<PosixPackageStore> packages_;
  std::unique_ptr<core::HostCore> core_;
  std::unique_ptr<LogindWakeSignal> wake_;
  bool terminated_ = false;
  bool restartRequested_ = false;
};

}  // namespace host
