#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QTest>

#include "tests/host/support/host_harness.h"

using host::test::HostHarness;

// The whole host's start and end as the shell runs them (the order and the delays are the
// core's, tested there): the window, the agent, the tray's life after the window closes, quit.
class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { qputenv("STANDIN_MODE", "sleep"); }
  void cleanup() { HostHarness::cleanupStandin(); }

  void launch_windowShownAgentStartedAndClosingTheWindowKeepsTheHost() {
    HostHarness h(HostHarness::standinAgentPath());
    h.useStandin(QStringLiteral("sleep"));

    h.launch();
    QVERIFY(h.waitForMessage(QStringLiteral("helper_spawned")) >= 0);
    QVERIFY(h.window()->isVisible());
    h.window()->close();
    // Lets the event loop run, so a quit set off by the close would have time to show in the
    // checks below.
    QTest::qWait(50);

    QVERIFY(!h.window()->isVisible());
    QVERIFY(!QCoreApplication::closingDown());
    QVERIFY(!QApplication::quitOnLastWindowClosed());
    QVERIFY(!host::test::processEnded(h.agentPid()));
    QCOMPARE(h.hostMessages().first(), QStringLiteral("app_launch version=%1 os=Test OS 1.0 pid=%2")
                                           .arg(QString::fromStdString(h.settings.appVersion))
                                           .arg(QCoreApplication::applicationPid()));
  }

  void quit_appTerminateLastAndTheAgentGetsSigterm() {
    HostHarness h(HostHarness::standinAgentPath());
    h.useStandin(QStringLiteral("sleep"));
    h.launch();
    QVERIFY(h.waitForMessage(QStringLiteral("helper_spawned")) >= 0);
    // The host's spawn message may come before the agent has written its own start line, so the
    // signal waits for that.
    QTRY_VERIFY(!h.standinRecord(QStringLiteral("start ")).isEmpty());

    h.delegate->applicationWillTerminate();

    QCOMPARE(h.hostMessages().last(), QStringLiteral("app_terminate"));
    QVERIFY(h.hostMessages().filter(QStringLiteral("helper_exit")).isEmpty());
    QCOMPARE(h.standinRecord(QStringLiteral("signal TERM")).size(), 1);
    // Checked without a retry: applicationWillTerminate() must not return before the agent has
    // ended.
    QVERIFY(host::test::processEnded(h.agentPid()));
  }
};

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
