// The app secret and a pairing token reach only a connection that the host's own agent holds:
// not when the agent dies with a request on its way and another user takes the port at once, and
// not a listener of another user beside the agent. The host and everything it talks to run in a
// network namespace of this test's own.
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "tests/host/support/host_harness.h"
#include "tests/host/support/private_network.h"

using host::test::HostHarness;

namespace {

QString problemEnteringNetwork;

const QString kToken = QString(62, QLatin1Char('Q')) + QStringLiteral("_-");

// A program of the user nobody: the stand-in agent, copied where that user may run it.
class Stranger {
 public:
  Stranger(const HostHarness& h, const QString& address, bool waitForPort) {
    QFile::setPermissions(shared_.path(), QFileDevice::Permissions(0x7777));
    program_ = shared_.filePath(QStringLiteral("stranger"));
    QFile::copy(HostHarness::standinAgentPath(), program_);
    QFile::setPermissions(program_, QFileDevice::Permissions(0x7555));
    const QString answer = shared_.filePath(QStringLiteral("answer"));
    QFile file(answer);
    if (file.open(QIODevice::WriteOnly)) file.write("200\n{\"ok\":true}");
    file.close();
    file.setPermissions(QFileDevice::Permissions(0x4444));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(
        QStringLiteral("STANDIN_MODE"),
        QStringLiteral("app:%1:%2").arg(QString::fromStdString(h.settings.appVersion), answer));
    environment.insert(QStringLiteral("STANDIN_RECORD"), recordPath());
    environment.insert(QStringLiteral("STANDIN_ADDRESS"), address);
    environment.insert(QStringLiteral("LUMIVEXORA_PRINT_PORT"), QString::number(h.port()));
    environment.remove(QStringLiteral("STANDIN_DIE_ON_POST"));
    if (waitForPort) environment.insert(QStringLiteral("STANDIN_BIND_RETRY"), QStringLiteral("1"));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.setChildProcessModifier([] {
      ::setgroups(0, nullptr);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    });
    process_.start(program_, {});
  }
  ~Stranger() {
    process_.kill();
    process_.waitForFinished(5000);
  }

  QString recordPath() const { return shared_.filePath(QStringLiteral("record")); }
  QString record() const {
    QFile file(recordPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  bool listening() const { return record().contains(QLatin1String("listening")); }

 private:
  QTemporaryDir shared_;
  QString program_;
  QProcess process_;
};

// Connections waiting in the queue of the listener on 127.0.0.1:`port` (the table of this
// network namespace).
int queuedConnections(int port) {
  QFile table(QStringLiteral("/proc/net/tcp"));
  if (!table.open(QIODevice::ReadOnly)) return -1;
  const QString local = QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
  for (const QString& line : QString::fromLatin1(table.readAll()).split(QLatin1Char('\n'))) {
    const QStringList f = line.simplified().split(QLatin1Char(' '));
    // sl local_address rem_address st tx_queue:rx_queue ...; a listener's rx_queue is its queue
    if (f.size() > 4 && f[1] == local && f[3] == QLatin1String("0A")) {
      return f[4].section(QLatin1Char(':'), 1).toInt(nullptr, 16);
    }
  }
  return -1;
}

}  // namespace

class AgentConnectionTest : public QObject {
  Q_OBJECT

  // A pairing link from the portal: once the agent is ready, the host asks it for a preview
  // with the app secret and the link's token.
  static void sendLink(HostHarness& h) {
    h.delegate->openURLs({QStringLiteral("ostrivel://connect?pairingToken=") + kToken});
  }

 private slots:
  void initTestCase() {
    if (!problemEnteringNetwork.isEmpty()) {
      if (host::test::testEnvironmentRequired()) QFAIL(qPrintable(problemEnteringNetwork));
      QSKIP(qPrintable(problemEnteringNetwork));
    }
  }
  void init() {
    REQUIRE_TEST_ENVIRONMENT(::geteuid() == 0, "root, to run a program as another user");
  }
  void cleanup() {
    HostHarness::cleanupStandin();
    qunsetenv("STANDIN_DIE_ON_POST");
  }

  void agentDiesWithARequestOnItsWay_theUserWhoTakesThePortGetsNothing_data() {
    QTest::addColumn<bool>("realAgent");
    QTest::newRow("a stand-in that ends once the port is taken") << false;
    QTest::newRow("the real agent, stopped, then killed") << true;
  }
  void agentDiesWithARequestOnItsWay_theUserWhoTakesThePortGetsNothing() {
    QFETCH(bool, realAgent);
    HostHarness h(realAgent ? HostHarness::realAgentPath() : HostHarness::standinAgentPath());
    const QString answer = h.writeFile(QStringLiteral("answer"), "200\n{\"ok\":true}");
    h.useStandin(
        QStringLiteral("app:%1:%2").arg(QString::fromStdString(h.settings.appVersion), answer));
    qputenv("STANDIN_DIE_ON_POST", "1");
    QVERIFY(h.startAgentAndWaitReady());
    const qint64 agent = h.agentPid();
    // Another user's program, trying every millisecond to take the port.
    Stranger stranger(h, QStringLiteral("127.0.0.1"), true);
    host::test::SeenBox alert;
    host::test::answerNextMessageBox(QStringLiteral("Понятно"), &alert, 30000);

    if (realAgent) {
      ::kill(static_cast<pid_t>(agent), SIGSTOP);
      sendLink(h);
      QTRY_VERIFY(queuedConnections(h.port()) >= 1);
      ::kill(static_cast<pid_t>(agent), SIGKILL);
    } else {
      sendLink(h);
    }
    // The preview failed: the pairing's alert says so.
    QTRY_VERIFY_WITH_TIMEOUT(!alert.text.isEmpty(), 30000);
    QTRY_VERIFY(stranger.listening());
    h.pollOnce();

    // The preview broke with the agent, or (its connection made after the stranger took the
    // port) was never written: either way the user reads why.
    QCOMPARE(alert.text, QStringLiteral("Подключение агента"));
    QVERIFY2(alert.informativeText ==
                     QStringLiteral("Не удалось подтвердить подключение. Повторите «Открыть Агент "
                                    "OSTRIVEL» в кабинете.") ||
                 alert.informativeText ==
                     QStringLiteral("Порт %1 занят другой программой: приложение ей ничего не "
                                    "передаёт.")
                         .arg(h.port()),
             qPrintable(alert.informativeText));
    const QString seen = stranger.record();
    QVERIFY2(!seen.contains(QLatin1String("POST")), qPrintable(seen));
    QVERIFY(!seen.contains(QString::fromStdString(h.identity.appSecret)));
    QVERIFY(!seen.contains(kToken));
    if (!realAgent) QVERIFY(h.standinRecord(QStringLiteral("died")).size() == 1);
    // What answers now is not the agent, whatever it says.
    QCOMPARE(h.label("statusTitle")->text(),
             QStringLiteral("Порт %1 занят другой программой").arg(h.port()));
  }

  void otherUsersListenersBesideTheAgent_theAgentIsReadyAndReached() {
    HostHarness h;
    QVERIFY(h.startAgentAndWaitReady(30000));
    // On addresses a connection to 127.0.0.1 never reaches.
    Stranger six(h, QStringLiteral("::1"), false);
    Stranger other(h, QStringLiteral("127.0.0.2"), false);
    QTRY_VERIFY(six.listening() && other.listening());
    host::test::SeenBox alert;
    host::test::answerNextMessageBox(QStringLiteral("Понятно"), &alert, 30000);

    h.pollOnce();
    sendLink(h);

    // The agent itself answers the preview (it has no portal here): its own refusal.
    QTRY_VERIFY_WITH_TIMEOUT(!alert.text.isEmpty(), 30000);
    QCOMPARE(h.label("statusTitle")->text(), QStringLiteral("Агент работает"));
    QCOMPARE(alert.text, QStringLiteral("Подключение агента"));
    QVERIFY2(!alert.informativeText.startsWith(QStringLiteral("Не удалось подтвердить")) &&
                 !alert.informativeText.startsWith(QStringLiteral("Порт ")),
             qPrintable(alert.informativeText));
    QVERIFY(h.messagesStartingWith(QStringLiteral("port_taken")).isEmpty());
    for (const Stranger* stranger : {&six, &other}) {
      QVERIFY2(!stranger->record().contains(QLatin1String("request ")),
               qPrintable(stranger->record()));
    }
  }
};

int main(int argc, char** argv) {
  // Before Qt starts any thread: each thread keeps the namespace it was born in.
  problemEnteringNetwork = host::test::enterPrivateNetwork();
  QApplication application(argc, argv);
  AgentConnectionTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "agent_connection_test.moc"
