#include "tests/host/support/host_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QTest>
#include <QTimer>

namespace host::test {

std::int64_t FakePlatform::processId() const {
  return ::getpid();
}

// An error planted in loginItemError is handed out once and cleared by the exchange, leaving
// loginItem unchanged; the next call succeeds.
std::optional<std::string> FakePlatform::setLoginItemEnabled(bool enabled) {
  if (loginItemError) return std::exchange(loginItemError, std::nullopt);
  loginItem.enabled = enabled;
  return std::nullopt;
}

// The port in the zeroed address is 0, which lets the kernel pick an unused one; getsockname then
// writes the chosen number back into the same struct. Closing the socket before returning leaves
// the number for the agent to bind.
int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A connect succeeds as soon as something listens on the port, even before it accepts, so true
// does not mean that requests are served yet.
bool portAnswers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answered;
}

// A zombie counts as ended: a child that has exited but was not yet reaped keeps its /proc entry,
// and waiting for the entry to vanish could take the whole timeout.
bool processEnded(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  // The command name stands in parentheses and may contain some itself, hence the last one. In "42
  // (a) b) Z 1" it is at index 8, and the state letter follows two places later at 10.
  const qsizetype close = text.lastIndexOf(')');
  return close < 0 || text.mid(close + 2, 1) == "Z" || text.mid(close + 2, 1) == "X";
}

// Searches from the end, so after a restart the newest agent is found. The prefix is 19 characters
// long and the rest must be a bare number; 0 means no agent was spawned.
qint64 spawnedAgentPid(const QStringList& messages) {
  for (qsizetype i = messages.size() - 1; i >= 0; --i) {
    if (messages.at(i).startsWith(QLatin1String("helper_spawned pid="))) {
      return messages.at(i).mid(19).toLongLong();
    }
  }
  return 0;
}

// For use in a test's _data function; the row names are the codes themselves, so a single one can
// be run by name, such as 404.
void addErrorStatusRows() {
  QTest::addColumn<int>("status");
  for (const int status : {400, 401, 403, 404, 409, 418, 500, 503}) {
    QTest::addRow("%d", status) << status;
  }
}

QString HostHarness::realAgentPath() {
  return QStringLiteral(LUMIVEXORA_AGENT_BINARY);
}
QString HostHarness::standinAgentPath() {
  return QStringLiteral(LUMIVEXORA_STANDIN_AGENT);
}

HostHarness::HostHarness(QString agentPath, const std::function<void(core::Settings&)>& adjust) {
  // Setting KEEP_SCRATCH to a non-empty value keeps the folder even after a passing test.
  scratch_.setAutoRemove(qEnvironmentVariableIsEmpty("KEEP_SCRATCH"));
  QDir(scratch_.path()).mkpath(QStringLiteral("home"));
  QDir(scratch_.path()).mkpath(QStringLiteral("Downloads"));
  QDir(scratch_.path()).mkpath(QStringLiteral("runtime"));
  QFile::setPermissions(path(QStringLiteral("runtime")),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The machine's system bus is never the tests': a test that wants one starts its own.
  qputenv("DBUS_SYSTEM_BUS_ADDRESS",
          QByteArray("unix:path=") + path(QStringLiteral("no-system-bus")).toUtf8());
  port_ = freeLoopbackPort();
  // The agent inherits the host's environment: its port and data folder come from here.
  qputenv("LUMIVEXORA_PRINT_PORT", QByteArray::number(port_));
  qputenv("LUMIVEXORA_PRINT_DATA_DIR", path(QStringLiteral("data")).toUtf8());
  qputenv("HOME", path(QStringLiteral("home")).toUtf8());

  auto fake = std::make_unique<FakePlatform>();
  fake->agentPath = std::move(agentPath);
  fake->logPath = path(QStringLiteral("state/lumivexora-print/LumivexoraPrint.log"));
  fake->downloads = path(QStringLiteral("Downloads"));
  fake->cache = path(QStringLiteral("cache/lumivexora-print"));
  // Taken before the move below: the delegate receives ownership, and this plain pointer stays
  // with the harness so that tests can reach the fake. It must not be used once the delegate is
  // gone.
  platform = fake.get();
  settings = settingsForThisBuild(QProcessEnvironment::systemEnvironment(), 0);
  // No test reaches the real update server: checks end at once on a closed local port.
  settings.updateManifestUrl = "https://127.0.0.1:1/downloads/print-agent/latest-linux.json";
  if (adjust) adjust(settings);
  delegate = std::make_unique<AppDelegate>(settings, std::move(fake), identity);
}

HostHarness::~HostHarness() {
  // The agent gets its SIGTERM; waiting for its end keeps it from writing into the scratch
  // folder while that is removed.
  const qint64 agent = delegate ? agentPid() : 0;
  if (delegate) delegate->applicationWillTerminate();
  if (agent > 0) {
    QDeadlineTimer deadline(5000);
    while (!processEnded(agent) && !deadline.hasExpired()) QTest::qWait(10);
  }
  // Destroyed before scratch_, so the host is gone by the time the folder is removed.
  delegate.reset();
  if (QTest::currentTestFailed()) {
    scratch_.setAutoRemove(false);
    qWarning("scratch folder kept: %s", qPrintable(scratch_.path()));
  }
}

QStringList HostHarness::linesOf(const QString& logFile) {
  QFile file(logFile);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  // Text ending in a newline splits into one extra empty string, so "a\nb\n" gives a, b and an
  // empty piece that is dropped here. An empty file gives an empty list in the same way.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QStringList HostHarness::logLines() const {
  return linesOf(logPath());
}

// Lines without the APP marker are skipped, so indexes into the result count host messages, not
// log lines. Fields 0 to 3 are the prefix; section from 4 keeps the whole message, including its
// own spaces.
QStringList HostHarness::hostMessagesOf(const QString& logFile) {
  QStringList messages;
  for (const QString& line : linesOf(logFile)) {
    // "<time> APP launch=<id> elapsed_s=<s> <message>"
    if (line.contains(QLatin1String(" APP launch="))) messages << line.section(QLatin1Char(' '), 4);
  }
  return messages;
}

QStringList HostHarness::hostLines() const {
  QStringList lines;
  for (const QString& line : logLines()) {
    if (line.contains(QLatin1String(" APP launch="))) lines << line;
  }
  return lines;
}

QStringList HostHarness::hostMessages() const {
  return hostMessagesOf(logPath());
}

// Returns the index in hostMessages(), or -1 on timeout. Passing the previous result plus 1 as
// from waits for a later occurrence instead of finding the same one again. The log is checked
// before the deadline, so even a timeout of 0 looks once.
int HostHarness::waitForMessage(const QString& prefix, int timeoutMs, int from) const {
  QDeadlineTimer deadline(timeoutMs);
  while (true) {
    const QStringList messages = hostMessages();
    for (int i = from; i < messages.size(); ++i) {
      if (messages.at(i).startsWith(prefix)) return i;
    }
    if (deadline.hasExpired()) return -1;
    QTest::qWait(20);
  }
}

QStringList HostHarness::messagesStartingWith(const QString& prefix) const {
  QStringList found;
  for (const QString& message : hostMessages()) {
    if (message.startsWith(prefix)) found << message;
  }
  return found;
}

// QSaveFile puts the file in place only on commit, so a reader sees the old content or the new,
// never half of it. The parent folder must exist already. A failure gives only a warning, and the
// path is returned either way.
QString HostHarness::writeFile(const QString& relative, const QByteArray& bytes) const {
  const QString file = path(relative);
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
    qWarning("cannot write %s", qPrintable(file));
  }
  return file;
}

// Takes effect only for processes started afterwards, as they inherit these variables; call it
// before launch().
void HostHarness::useStandin(const QString& mode) {
  qputenv("STANDIN_MODE", mode.toUtf8());
  qputenv("STANDIN_RECORD", path(QStringLiteral("standin.record")).toUtf8());
}

void HostHarness::cleanupStandin() {
  qunsetenv("STANDIN_MODE");
  qunsetenv("STANDIN_RECORD");
}

QStringList HostHarness::standinRecord(const QString& prefix) const {
  QFile file(path(QStringLiteral("standin.record")));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines;
  for (const QString& line :
       QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    if (line.startsWith(prefix)) lines << line;
  }
  return lines;
}

bool HostHarness::waitForStandinListening(int timeoutMs) const {
  QDeadlineTimer deadline(timeoutMs);
  while (standinRecord(QStringLiteral("listening")).isEmpty()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(10);
  }
  return true;
}

std::unique_ptr<QProcess> HostHarness::startForeignStandin(const QString& mode) {
  useStandin(mode);
  auto process = std::make_unique<QProcess>();
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->start(standinAgentPath(), {});
  if (!waitForStandinListening()) qWarning("the foreign stand-in does not listen");
  return process;
}

void HostHarness::relayAgentTo(int serverPort) {
  useStandin(QStringLiteral("relay:%1").arg(serverPort));
}

void HostHarness::launch() {
  delegate->applicationDidFinishLaunching();
}

// Null until the host has created its window; label() and button() pass that null on.
QDialog* HostHarness::window() const {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QLatin1String("statusWindow"))
      return qobject_cast<QDialog*>(widget);
  }
  return nullptr;
}

QLabel* HostHarness::label(const char* name) const {
  QDialog* shown = window();
  return shown ? shown->findChild<QLabel*>(QLatin1String(name)) : nullptr;
}

QPushButton* HostHarness::button(const char* name) const {
  QDialog* shown = window();
  return shown ? shown->findChild<QPushButton*>(QLatin1String(name)) : nullptr;
}

qint64 HostHarness::agentPid() const {
  return spawnedAgentPid(hostMessages());
}

// Can follow an explicit launch(), as it launches only when there is no window yet. The labels and
// buttons are used without a null check, so launch() must have created the window by the time it
// returns.
bool HostHarness::startAgentAndWaitReady(int timeoutMs) {
  if (!window()) launch();
  QDeadlineTimer deadline(timeoutMs);
  // The first polls may come before the agent listens; the refresh button asks again.
  while (label("statusTitle")->text() != QStringLiteral("Агент работает")) {
    if (deadline.hasExpired()) return false;
    if (button("refreshButton")->isEnabled()) button("refreshButton")->click();
    QTest::qWait(20);
  }
  return true;
}

// The button is disabled while a poll runs, so this waits out a running poll, starts its own and
// waits for that to end. Both waits share one deadline, and a click on a disabled button does
// nothing. Running out of time is not reported.
void HostHarness::pollOnce(int timeoutMs) {
  QPushButton* refresh = button("refreshButton");
  QDeadlineTimer deadline(timeoutMs);
  while (!refresh->isEnabled() && !deadline.hasExpired()) QTest::qWait(5);
  refresh->click();
  while (!refresh->isEnabled() && !deadline.hasExpired()) QTest::qWait(5);
}

QString HostHarness::runtimeFolder() const {
  return path(QStringLiteral("runtime"));
}

QString HostHarness::instanceSocketPath() const {
  return runtimeFolder() + QStringLiteral("/lumivexora-agent-host.socket");
}

// Returns the exit code, or -1 when the process crashed or had to be killed at the deadline. Exit
// codes on Linux are 0 to 255, so -1 is unambiguous.
int HostHarness::runSecondStart(const QStringList& arguments, int timeoutMs,
                                const EnvironmentChange& change, QByteArray* errors) const {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // The same runtime folder as instanceSocketPath() uses, so the second start can find the running
  // host.
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
  // A state folder of its own keeps the second start's files apart from those the harness reads.
  environment.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("second-start-state")));
  // Applied after the defaults, so a test can override any of them.
  if (change) change(environment);
  process.setProcessEnvironment(environment);
  // With errors given, only standard output is forwarded; standard error has to stay captured to
  // be read below.
  process.setProcessChannelMode(errors ? QProcess::ForwardedOutputChannel
                                       : QProcess::ForwardedChannels);
  process.start(QStringLiteral(LUMIVEXORA_HOST_BINARY), arguments);
  QDeadlineTimer deadline(timeoutMs);
  // The running host in this process answers the hand-off from its event loop.
  while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) QTest::qWait(10);
  const bool ended = process.state() == QProcess::NotRunning;
  if (!ended) {
    process.kill();
    process.waitForFinished(5000);
  }
  if (errors) *errors = process.readAllStandardError();
  if (!ended) return -1;
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

HostProcess::HostProcess(const HostHarness& harness, const QStringList& arguments,
                         const HostHarness::EnvironmentChange& change, const QString& program)
    : logPath_(harness.path(QStringLiteral("host-state/lumivexora-print/LumivexoraPrint.log"))) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), harness.runtimeFolder());
  // logPath_ lies below this folder; the two must change together or waitForMessage() reads the
  // wrong file.
  environment.insert(QStringLiteral("XDG_STATE_HOME"), harness.path(QStringLiteral("host-state")));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                     harness.path(QStringLiteral("host-config")));
  if (change) change(environment);
  process_.setProcessEnvironment(environment);
  process_.setProcessChannelMode(QProcess::ForwardedChannels);
  process_.start(program.isEmpty() ? QStringLiteral(LUMIVEXORA_HOST_BINARY) : program, arguments);
}

HostProcess::~HostProcess() {
  if (process_.state() != QProcess::NotRunning) terminate();
}

int HostProcess::waitForMessage(const QString& prefix, int timeoutMs) const {
  QDeadlineTimer deadline(timeoutMs);
  while (true) {
    const QStringList found = messages();
    for (int i = 0; i < found.size(); ++i) {
      if (found.at(i).startsWith(prefix)) return i;
    }
    if (deadline.hasExpired()) return -1;
    QTest::qWait(20);
  }
}

// May be called again after the end: it then returns the exit code already recorded. A crash or a
// forced kill gives -1.
int HostProcess::terminate(int timeoutMs) {
  if (process_.state() == QProcess::NotRunning) {
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  process_.terminate();
  if (!process_.waitForFinished(timeoutMs)) {
    // The agent it started ends on its own SIGTERM only; a killed host leaves it behind.
    process_.kill();
    process_.waitForFinished(5000);
    return -1;
  }
  return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

bool testCupsRunning() {
  const QByteArray environment = qgetenv("LUMIVEXORA_TEST_ENV");
  // The empty check is needed because every string starts with an empty one. With
  // LUMIVEXORA_TEST_ENV=/tmp/e, a CUPS_SERVER of /tmp/e/cups.sock counts and /run/cups/cups.sock
  // does not.
  return !environment.isEmpty() && qgetenv("CUPS_SERVER").startsWith(environment);
}

bool testKeyringRunning() {
  const QByteArray environment = qgetenv("LUMIVEXORA_TEST_ENV");
  // Looks anywhere in the value, since a bus address has a transport prefix such as unix:path=
  // before the folder.
  return !environment.isEmpty() && qgetenv("DBUS_SESSION_BUS_ADDRESS").contains(environment);
}

// Call this before the action that opens the box: a modal box blocks its caller, and the timer
// still fires inside the box's own event loop. Returns at once, so seen must stay alive until the
// box is answered or the timeout passes.
void answerNextMessageBox(const QString& buttonText, SeenBox* seen, int timeoutMs) {
  // Has no parent, so it deletes itself after handling a box or when the deadline passes without
  // one.
  auto* poll = new QTimer;
  QDeadlineTimer deadline(timeoutMs);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, buttonText, seen, deadline] {
    QMessageBox* box = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* candidate = qobject_cast<QMessageBox*>(widget);
          candidate && candidate->isVisible()) {
        box = candidate;
      }
    }
    if (!box) {
      if (deadline.hasExpired()) poll->deleteLater();
      return;
    }
    // Read before the click, as the box may be closed and destroyed by it. The plain flag holds
    // only if every label is set to PlainText; one left at Qt's default AutoText makes it false.
    if (seen) {
      bool plain = true;
      for (const QLabel* label : box->findChildren<QLabel*>()) {
        plain = plain && label->textFormat() == Qt::PlainText;
      }
      *seen = {box->text(), box->informativeText(), plain};
    }
    for (QAbstractButton* button : box->buttons()) {
      // An empty buttonText takes the first button. If no button matches, the box stays open and
      // the polling ends all the same.
      if (buttonText.isEmpty() || button->text() == buttonText) {
        button->click();
        break;
      }
    }
    poll->deleteLater();
  });
  poll->start(10);
}

}  // namespace host::test
