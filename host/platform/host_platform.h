#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>

// What differs between the desktops the host runs on, behind one small interface. The logic
// that uses these facts lives with the parts and is the same everywhere.
namespace host {

struct LoginItemState {
  bool supported = true;  // false: the box is shown off and disabled
  bool enabled = false;
  QString unsupportedToolTip;
};

struct StartupAlert {
  QString title;
  QString message;
};

class HostPlatform {
 public:
  virtual ~HostPlatform() = default;

  // The agent program that belongs to this host (not checked for existence).
  virtual QString agentExecutablePath() const = 0;
  // The diagnostic log file shared by the host and the agent.
  virtual QString logFilePath() const = 0;
  virtual QString operatingSystemVersion() const = 0;
  // Seconds the machine has been awake; stands still while it sleeps.
  virtual double systemUptime() const = 0;
  // Whether the file this program was started from has been replaced since (an upgrade in
  // place): the running host is then older than the programs on disk.
  virtual bool programReplaced() const = 0;

  // Removes an agent that an earlier version left registered with the system (the launchd job on
  // macOS); true when there was one, so the port may need a moment to come free.
  virtual bool removeLegacyAgent() = 0;
  // An alert to show once the window is built (macOS: the program runs from its disk image).
  virtual std::optional<StartupAlert> startupAlert() const = 0;

  // Shows the file selected in the desktop's file manager, or at least its folder.
  virtual void revealFile(const QString& path) = 0;
  // Opens a web address in the user's browser; false when nothing took it.
  virtual bool openUrl(const QUrl& url) = 0;

  // The user's Downloads folder.
  virtual QString downloadsFolder() const = 0;
  // This program's folder in the user's cache (not necessarily there yet).
  virtual QString cacheFolder() const = 0;

  // Login item: the registration as the system holds it, and a change of it. On failure
  // `setLoginItemEnabled` returns the system's error text.
  virtual LoginItemState loginItemState() const = 0;
  virtual std::optional<QString> setLoginItemEnabled(bool enabled) = 0;
};

// The implementation for the platform this program was built for.
std::unique_ptr<HostPlatform> makeHostPlatform();

// The first port a program of this user may listen on (0: every port).
int firstUnprivilegedPort();

// The path of the running program as it was started, read before anything could replace it.
QString runningProgramPath();
// Replaces this process by a new start of the program at `path`, without arguments; returns
// only when that failed.
void restartProgram(const QString& path);

}  // namespace host
