#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "host/core/host_core.h"
#include "host/platform/host_platform.h"
#include "host/qt/app_delegate.h"

// Shared pieces of the host tests: a platform whose facts point into a scratch folder, the
// controller built on it, and readers of the diagnostic log.
namespace host::test {

// The platform's facts, all in the test's hands.
class FakePlatform final : public HostPlatform {
 public:
  QString agentPath;
  QString logPath;
  QString downloads;
  QString cache;
  bool legacyAgent = false;  // an earlier version's agent is registered; removed at the next ask
  core::LoginItemState loginItem;
  std::optional<std::string> loginItemError;  // the next change fails with this text
  QStringList revealed;
  QStringList opened;

  QString agentExecutablePath() const override { return agentPath; }
  QString logFilePath() const override { return logPath; }
  std::string operatingSystemVersion() const override { return "Test OS 1.0"; }
  std::int64_t processId() const override;
  bool removeLegacyAgent() override { return std::exchange(legacyAgent, false); }
  bool runsFromDiskImage() const override { return false; }
  bool programReplaced() const override { return false; }
  bool openUrl(const std::string& url) override {
    opened << QString::fromStdString(url);
    return true;
  }
  void revealFile(const std::string& path) override { revealed << QString::fromStdString(path); }
  std::string downloadsFolder() const override { return downloads.toStdString(); }
  std::string cacheFolder() const override { return cache.toStdString(); }
  core::LoginItemState loginItemState() const override { return loginItem; }
  std::optional<std::string> setLoginItemEnabled(bool enabled) override;
};

// A scratch folder with home, log and data places, and the whole host (the Qt shell on its core)
// whose agent is `agentPath` on a free loopback port. The port and data folder reach the agent
// through the environment, as they would for a user. Tests see the host as a user does: its
// window's widgets (by object name), its log, its agent's process.
class HostHarness {
 public:
  explicit HostHarness(QString agentPath = realAgentPath(),
                       const std::function<void(core::Settings&)>& adjust = {});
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
  // Host messages starting with `prefix`.
  QStringList messagesStartingWith(const QString& prefix) const;

  // Writes `bytes` to a file of the scratch folder; its path.
  QString writeFile(const QString& relative, const QByteArray& bytes) const;
  // The stand-in agent behaves as `mode` (see standin_agent.cpp) and records into the scratch
  // folder; `cleanupStandin` undoes it.
  void useStandin(const QString& mode);
  static void cleanupStandin();
  // What the stand-in recorded, line by line; only the lines starting with `prefix`.
  QStringList standinRecord(const QString& prefix = {}) const;
  // Waits until the stand-in listens on the agent's port; false after `timeoutMs`.
  bool waitForStandinListening(int timeoutMs = 10000) const;
  // A stand-in in `mode` that the host did not start (another program holding the agent's
  // port); it is killed with the returned object.
  std::unique_ptr<QProcess> startForeignStandin(const QString& mode);

  // For an agent server that runs in this test process on `serverPort`: the host's agent program
  // becomes a stand-in that listens on the harness's port and hands every connection on to that
  // server, so the connections the host makes are held by the agent it started, as they are with
  // the real program. Call before `launch`.
  void relayAgentTo(int serverPort);

  // The host starts as a user starts it: window, tray, the agent a moment later, the polls.
  void launch();
  // Launches and presses the refresh button until the window says the agent works; false when
  // that takes longer than `timeoutMs`.
  bool startAgentAndWaitReady(int timeoutMs = 15000);
  // One health poll to its end, by the refresh button (after the one under way, if any).
  void pollOnce(int timeoutMs = 5000);
  // The window's widgets by their object names; nullptr before the launch.
  QLabel* label(const char* name) const;
  QPushButton* button(const char* name) const;
  QDialog* window() const;
  // The agent process the host started last, from its log; 0 before the first.
  qint64 agentPid() const;

  // The runtime folder of this session (owner-only) and the socket of the running host in it,
  // as a second start of agent-host computes it.
  QString runtimeFolder() const;
  QString instanceSocketPath() const;
  // Changes to the environment that a start of agent-host gets from the harness.
  using EnvironmentChange = std::function<void(QProcessEnvironment&)>;
  // Runs the agent-host program of this build as a second start of this session, keeping the
  // event loop running meanwhile; its exit code, or -1 when it did not end within `timeoutMs`
  // (it is then killed). Its standard error goes to `errors` when given.
  int runSecondStart(const QStringList& arguments, int timeoutMs = 20000,
                     const EnvironmentChange& change = {}, QByteArray* errors = nullptr) const;

  // Every line of any log file; the messages of its host lines.
  static QStringList linesOf(const QString& logFile);
  static QStringList hostMessagesOf(const QString& logFile);

  FakePlatform* platform = nullptr;                          // owned by `delegate`
  core::HostIdentity identity = core::HostIdentity::make();  // the host's, made here
  core::Settings settings;
  std::unique_ptr<AppDelegate> delegate;

 private:
  QTemporaryDir scratch_;
  int port_ = 0;
};

// The agent-host program of this build as the running host of a harness's session, on the
// offscreen platform, with its log in the scratch folder and the agent of this build on the
// harness's port. Ended with SIGTERM (as at a logout) when the object goes.
class HostProcess {
 public:
  // `program`: another copy of agent-host to run (it finds its agent beside it).
  explicit HostProcess(const HostHarness& harness, const QStringList& arguments = {},
                       const HostHarness::EnvironmentChange& change = {},
                       const QString& program = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  QString logPath() const { return logPath_; }
  QStringList messages() const { return HostHarness::hostMessagesOf(logPath_); }
  // Waits until a host message starting with `prefix` is logged; its index, or -1.
  int waitForMessage(const QString& prefix, int timeoutMs = 20000) const;
  // SIGTERM, then waits for the end; the exit code, or -1 when it did not end normally.
  int terminate(int timeoutMs = 10000);
  QProcess& process() { return process_; }

 private:
  QProcess process_;
  QString logPath_;
};

// A loopback TCP port that was free a moment ago.
int freeLoopbackPort();
// Whether something accepts connections on 127.0.0.1:`port`.
bool portAnswers(int port);
// Whether process `pid` has ended (gone, or a zombie nobody has reaped yet).
bool processEnded(qint64 pid);
// The agent's process id from the last "helper_spawned pid=" of a host's messages; 0 if none.
qint64 spawnedAgentPid(const QStringList& messages);

// Rows "400" to "503" of an int column "status": answers with an error status, each of which Qt
// reports as an error of its own (400 and 418 alike, 401 as an authentication failure, ...).
void addErrorStatusRows();

// Tests that need a service of the test environment (its CUPS, its keyring) skip without it,
// except on CI (CI=true), where its absence is a failure.
#define REQUIRE_TEST_ENVIRONMENT(present, what)                                     \
  do {                                                                              \
    if (!(present)) {                                                               \
      if (qgetenv("CI") == "true") QFAIL("CI without the test environment: " what); \
      QSKIP("needs the test environment (scripts/test-env/start.sh): " what);       \
    }                                                                               \
  } while (false)

// The private CUPS scheduler and the private keyring of scripts/test-env/start.sh, never the
// machine's own.
bool testCupsRunning();
bool testKeyringRunning();

// Presses the button titled `buttonText` (any button when empty) of the next modal box
// that appears within `timeoutMs`; records the box's texts in `seen` when given.
struct SeenBox {
  QString text;
  QString informativeText;
  bool plainText = false;  // every label of the box shows its text as it is, not as markup
};
void answerNextMessageBox(const QString& buttonText, SeenBox* seen = nullptr,
                          int timeoutMs = 10000);

}  // namespace host::test
