#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "host/app_delegate.h"
#include "host/host_platform.h"

// Shared pieces of the host tests: a platform whose facts point into a scratch folder, the
// controller built on it, and readers of the diagnostic log.
namespace host::test {

// The platform's facts, all in the test's hands; the uptime is the real monotonic clock.
class FakePlatform final : public HostPlatform {
 public:
  QString agentPath;
  QString logPath;
  QString home;
  QString launchctl = QStringLiteral("/bin/launchctl");
  QString downloads;
  bool diskImage = false;
  LoginItemState loginItem;
  std::optional<QString> loginItemError;  // the next change fails with this text
  QStringList revealed;
  QList<QUrl> opened;

  QString agentExecutablePath() const override { return agentPath; }
  QString logFilePath() const override { return logPath; }
  QString homeFolder() const override { return home; }
  QString launchctlProgram() const override { return launchctl; }
  unsigned realUserId() const override { return 501; }
  QString operatingSystemVersion() const override { return QStringLiteral("Test OS 1.0"); }
  double systemUptime() const override;
  bool runsFromDiskImage() const override { return diskImage; }
  void revealFile(const QString& path) override { revealed << path; }
  bool openUrl(const QUrl& url) override {
    opened << url;
    return true;
  }
  QString downloadsFolder() const override { return downloads; }
  LoginItemState loginItemState() const override { return loginItem; }
  std::optional<QString> setLoginItemEnabled(bool enabled) override;
};

// A scratch folder with home, log and data places, and a controller whose agent is `agentPath`
// on a free loopback port. The port and data folder reach the agent through the environment,
// as they would for a user.
class HostHarness {
 public:
  explicit HostHarness(QString agentPath = realAgentPath());
  ~HostHarness();

  static QString realAgentPath();
  static QString standinAgentPath();

  QString path(const QString& relative) const { return scratch_.filePath(relative); }
  QString logPath() const { return platform->logPath; }
  int port() const { return port_; }

  // Every line of the log file; only the host's lines; only their messages.
  QStringList logLines() const;
  QStringList hostLines() const;
  QStringList hostMessages() const;
  // Waits until a host message starting with `prefix` is logged; its index, or -1.
  int waitForMessage(const QString& prefix, int timeoutMs = 10000, int from = 0) const;

  FakePlatform* platform = nullptr;  // owned by `delegate`
  std::unique_ptr<AppDelegate> delegate;

 private:
  QTemporaryDir scratch_;
  int port_ = 0;
};

// A loopback TCP port that was free a moment ago.
int freeLoopbackPort();

// Presses the button titled `buttonText` (any button when empty) of the next modal box
// that appears within `timeoutMs`; records the box's texts in `seen` when given.
struct SeenBox {
  QString text;
  QString informativeText;
};
void answerNextMessageBox(const QString& buttonText, SeenBox* seen = nullptr,
                          int timeoutMs = 10000);

}  // namespace host::test
