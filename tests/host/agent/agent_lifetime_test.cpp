// The agent never outlives its host, however the host ends, and a host that finds an agent an
// earlier host left behind on the port ends it and starts its own.
#include <signal.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTest>

#include "tests/host/support/host_harness.h"

using host::test::HostHarness;
using host::test::HostProcess;
using host::test::portAnswers;
using host::test::processEnded;
using host::test::spawnedAgentPid;

class AgentLifetimeTest : public QObject {
  Q_OBJECT

 private slots:
  void hostEndsWithoutItsQuitCommand_itsAgentEndsToo_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGKILL: a crash, the memory killer") << int{SIGKILL};
    QTest::newRow("SIGHUP: its terminal or session gone") << int{SIGHUP};
  }
  void hostEndsWithoutItsQuitCommand_itsAgentEndsToo() {
    QFETCH(int, signal);
    HostHarness h;
    HostProcess host(h);
    QVERIFY(host.waitForMessage(QStringLiteral("service_ready")) >= 0);
    const qint64 agent = spawnedAgentPid(host.messages());
    QVERIFY(agent > 0);

    ::kill(static_cast<pid_t>(host.process().processId()), signal);

    QVERIFY(host.process().waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(processEnded(agent), 10000);
    QVERIFY(!portAnswers(h.port()));
    if (signal == SIGHUP) {
      // A hang-up takes the quit path.
      QCOMPARE(host.process().exitStatus(), QProcess::NormalExit);
      QCOMPARE(host.process().exitCode(), 0);
      QCOMPARE(host.messages().last(), QStringLiteral("app_terminate"));
    }
  }

  void hostQuitsWhileItsAgentIsStopped_theAgentEndsToo() {
    HostHarness h;
    HostProcess host(h);
    QVERIFY(host.waitForMessage(QStringLiteral("service_ready")) >= 0);
    const qint64 agent = spawnedAgentPid(host.messages());
    ::kill(static_cast<pid_t>(agent), SIGSTOP);

    QCOMPARE(host.terminate(), 0);

    // A stopped agent keeps a SIGTERM pending: it must be woken to take it.
    QTRY_VERIFY_WITH_TIMEOUT(processEnded(agent), 5000);
    QVERIFY(!portAnswers(h.port()));
  }

  void agentIgnoresItsSigterm_killedAfterItsShutdownBound() {
    HostHarness h(HostHarness::standinAgentPath());
    h.useStandin(QStringLiteral("sleep-through-term"));
    h.launch();
    QTRY_VERIFY(!h.standinRecord(QStringLiteral("start ")).isEmpty());
    const qint64 agent = h.agentPid();
    QElapsedTimer clock;
    clock.start();

    h.delegate->applicationWillTerminate();

    QVERIFY(processEnded(agent));
    QVERIFY2(clock.elapsed() >= 5000 && clock.elapsed() < 9000,
             qPrintable(QString::number(clock.elapsed())));
    HostHarness::cleanupStandin();
  }

  void staleAgentOfAnEarlierHost_endedAndTheNewHostTalksToItsOwn() {
    HostHarness h;
    // An agent that an earlier host started (with its secret) and left behind: its parent is
    // long gone.
    QProcess earlier;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OSTRIVEL_APP_SECRET"), QStringLiteral("earlier-secret"));
    earlier.setProcessEnvironment(environment);
    earlier.setProgram(HostHarness::realAgentPath());
    earlier.setStandardOutputFile(h.path(QStringLiteral("earlier.log")));
    earlier.setStandardErrorFile(h.path(QStringLiteral("earlier.log")));
    qint64 stale = 0;
    QVERIFY(earlier.startDetached(&stale));
    QTRY_VERIFY_WITH_TIMEOUT(portAnswers(h.port()), 10000);

    QVERIFY(h.startAgentAndWaitReady(30000));

    QVERIFY(processEnded(stale));
    QCOMPARE(h.messagesStartingWith(QStringLiteral("stale_agent_stop ")),
             QStringList{QStringLiteral("stale_agent_stop pid=%1 signal=TERM").arg(stale)});
    QCOMPARE(h.label("statusTitle")->text(), QStringLiteral("Агент работает"));
    // The app channel reaches the agent that has this host's secret: its own answer to a
    // pairing link (it has no portal here), not the refusal of a wrong secret.
    host::test::SeenBox alert;
    host::test::answerNextMessageBox(QStringLiteral("Понятно"), &alert, 30000);
    h.delegate->openURLs(
        {QStringLiteral("ostrivel://connect?pairingToken=") + QString(64, QLatin1Char('s'))});
    QTRY_VERIFY_WITH_TIMEOUT(!alert.text.isEmpty(), 30000);
    QVERIFY2(!alert.informativeText.startsWith(QStringLiteral("Не удалось подтвердить")) &&
                 !alert.informativeText.startsWith(QStringLiteral("Порт ")),
             qPrintable(alert.informativeText));
  }
};

QTEST_MAIN(AgentLifetimeTest)
#include "agent_lifetime_test.moc"
