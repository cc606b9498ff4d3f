// Whoever else listens on the agent's port is never taken for the agent: it is not shown ready
// and gets neither the app secret nor a pairing token.
#include <grp.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "tests/host/support/host_harness.h"

using host::test::HostHarness;
using host::test::HostProcess;

class AgentPortTest : public QObject {
  Q_OBJECT

  static QStringList link() {
    return {QStringLiteral("ostrivel://connect?pairingToken=") + QString(64, QLatin1Char('t'))};
  }

  static QString portTaken(const HostHarness& h) {
    return QStringLiteral("Порт %1 занят другой программой").arg(h.port());
  }

 private slots:
  void cleanup() { HostHarness::cleanupStandin(); }

  void strangerAnswersAsTheAgent_portTakenAndItGetsNothing_data() {
    QTest::addColumn<bool>("anotherUser");
    QTest::newRow("another program of this user") << false;
    QTest::newRow("a program of another user") << true;
  }
  void strangerAnswersAsTheAgent_portTakenAndItGetsNothing() {
    QFETCH(bool, anotherUser);
    if (anotherUser) {
      REQUIRE_TEST_ENVIRONMENT(::geteuid() == 0, "root, to run a program as another user");
    }
    HostHarness h(HostHarness::standinAgentPath());
    // A stand-in that answers health with the host's own version and every host-only request
    // with success; another user's copy records into a folder it may write to.
    QTemporaryDir shared;
    QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777));
    const QString record = anotherUser ? shared.filePath(QStringLiteral("record"))
                                       : h.path(QStringLiteral("standin.record"));
    const QString answers = shared.filePath(QStringLiteral("answer"));
    QFile answerFile(answers);
    QVERIFY(answerFile.open(QIODevice::WriteOnly));
    answerFile.write("200\n{\"ok\":true}");
    answerFile.close();
    answerFile.setPermissions(QFileDevice::Permissions(0x4444));
    qputenv("STANDIN_MODE",
            ("app:" + QString::fromStdString(h.settings.appVersion) + ":" + answers).toUtf8());
    qputenv("STANDIN_RECORD", record.toUtf8());
    QProcess stranger;
    stranger.setProcessChannelMode(QProcess::ForwardedChannels);
    if (anotherUser) {
      stranger.setChildProcessModifier([] {
        ::setgroups(0, nullptr);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
      });
    }
    // Another user runs a copy in the shared folder: the build folder may lie where only this
    // user can reach it (a clone under a home of mode 0700).
    QString program = HostHarness::standinAgentPath();
    if (anotherUser) {
      program = shared.filePath(QStringLiteral("standin-agent"));
      QVERIFY(QFile::copy(HostHarness::standinAgentPath(), program));
      QVERIFY(QFile::setPermissions(program, QFileDevice::Permissions(0x7555)));
    }
    stranger.start(program, {});
    QTRY_VERIFY_WITH_TIMEOUT(host::test::portAnswers(h.port()), 10000);
    // The host's own agent ends at once: the port is taken. It records elsewhere: its start
    // line carries the secret it was given.
    h.useStandin(QStringLiteral("exit:1"));
    qputenv("STANDIN_RECORD", h.path(QStringLiteral("own-agent.record")).toUtf8());
    h.launch();
    h.delegate->openURLs(link());

    h.pollOnce();
    h.pollOnce();
    h.pollOnce();

    QCOMPARE(h.label("statusTitle")->text(), portTaken(h));
    QFile seen(record);
    QVERIFY(seen.open(QIODevice::ReadOnly));
    const QString requests = QString::fromUtf8(seen.readAll());
    QVERIFY2(requests.contains(QLatin1String("request GET /v1/health ")), qPrintable(requests));
    QVERIFY2(!requests.contains(QLatin1String("POST")), qPrintable(requests));
    QVERIFY(!requests.contains(QString::fromStdString(h.identity.appSecret)));
    const QString holder =
        anotherUser
            ? QStringLiteral("port_taken uid=65534 pid=unknown")
            : QStringLiteral("port_taken uid=%1 pid=%2").arg(::getuid()).arg(stranger.processId());
    QCOMPARE(h.messagesStartingWith(QStringLiteral("port_taken ")), QStringList{holder});
    stranger.kill();
    stranger.waitForFinished(5000);
  }

  void agentOfAnotherRunningHost_leftAloneAndGivenNothing() {
    HostHarness h;
    HostProcess other(h);
    QVERIFY(other.waitForMessage(QStringLiteral("service_ready")) >= 0);
    const qint64 otherAgent = host::test::spawnedAgentPid(other.messages());
    h.launch();
    h.delegate->openURLs(link());

    h.pollOnce();
    h.pollOnce();

    QCOMPARE(h.label("statusTitle")->text(), portTaken(h));
    QVERIFY(!host::test::processEnded(otherAgent));
    QVERIFY(h.messagesStartingWith(QStringLiteral("stale_agent_stop")).isEmpty());
    QFile log(other.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(!log.readAll().contains("POST /v1/app/"));
  }
};

QTEST_MAIN(AgentPortTest)
#include "agent_port_test.moc"
