#include "tests/host/support/host_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>

namespace host::test {

double FakePlatform::systemUptime() const {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::optional<QString> FakePlatform::setLoginItemEnabled(bool enabled) {
  if (loginItemError) return std::exchange(loginItemError, std::nullopt);
  loginItem.enabled = enabled;
  return std::nullopt;
}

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

QString HostHarness::realAgentPath() {
  return QStringLiteral(LUMIVEXORA_AGENT_BINARY);
}
QString HostHarness::standinAgentPath() {
  return QStringLiteral(LUMIVEXORA_STANDIN_AGENT);
}

HostHarness::HostHarness(QString agentPath) {
  scratch_.setAutoRemove(qEnvironmentVariableIsEmpty("KEEP_SCRATCH"));
  QDir(scratch_.path()).mkpath(QStringLiteral("home"));
  QDir(scratch_.path()).mkpath(QStringLiteral("Downloads"));
  port_ = freeLoopbackPort();
  // The agent inherits the host's environment: its port and data folder come from here.
  qputenv("LUMIVEXORA_PRINT_PORT", QByteArray::number(port_));
  qputenv("LUMIVEXORA_PRINT_DATA_DIR", path(QStringLiteral("data")).toUtf8());
  qputenv("HOME", path(QStringLiteral("home")).toUtf8());

  auto fake = std::make_unique<FakePlatform>();
  fake->agentPath = std::move(agentPath);
  fake->logPath = path(QStringLiteral("state/lumivexora-print/LumivexoraPrint.log"));
  fake->home = path(QStringLiteral("home"));
  fake->downloads = path(QStringLiteral("Downloads"));
  platform = fake.get();
  HostConstants constants = HostConstants::forThisBuild(QProcessEnvironment::systemEnvironment());
  constants.setAgentPort(port_);
  // No test reaches the real update server: checks end at once on a closed local port.
  constants.updateManifestURL =
      QUrl(QStringLiteral("https://127.0.0.1:1/downloads/print-agent/latest-linux.json"));
  delegate = std::make_unique<AppDelegate>(constants, std::move(fake));
}

HostHarness::~HostHarness() {
  if (delegate && !delegate->isQuitting) delegate->applicationWillTerminate();
  delegate.reset();
  if (QTest::currentTestFailed()) {
    scratch_.setAutoRemove(false);
    qWarning("scratch folder kept: %s", qPrintable(scratch_.path()));
  }
}

QStringList HostHarness::logLines() const {
  QFile file(logPath());
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QStringList HostHarness::hostLines() const {
  QStringList lines;
  for (const QString& line : logLines()) {
    if (line.contains(QLatin1String(" APP launch="))) lines << line;
  }
  return lines;
}

QStringList HostHarness::hostMessages() const {
  QStringList messages;
  for (const QString& line : hostLines()) {
    // "<time> APP launch=<id> elapsed_s=<s> <message>"
    messages << line.section(QLatin1Char(' '), 4);
  }
  return messages;
}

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

void answerNextMessageBox(const QString& buttonText, SeenBox* seen, int timeoutMs) {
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
    if (seen) *seen = {box->text(), box->informativeText()};
    for (QAbstractButton* button : box->buttons()) {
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
