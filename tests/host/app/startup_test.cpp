#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "tests/host/support/host_harness.h"

using host::test::HostHarness;
using host::test::timer;

// Start-up and shutdown.
class StartupTest : public QObject {
  Q_OBJECT

  static double elapsedOf(const QString& line) {
    static const QRegularExpression pattern(QStringLiteral(" elapsed_s=([0-9.]+) "));
    return pattern.match(line).captured(1).toDouble();
  }

 private slots:
  void init() { qputenv("STANDIN_MODE", "sleep"); }
  void cleanup() { qunsetenv("STANDIN_MODE"); }

  void launch_noLegacyJob_linesInOrderAndAgentAfterATenth() {
    HostHarness h(HostHarness::standinAgentPath());

    h.delegate->applicationDidFinishLaunching();
    const double launchDone = h.platform->systemUptime() - h.delegate->log().launchUptime();
    QVERIFY(h.waitForMessage(QStringLiteral("helper_spawned")) >= 0);

    QStringList messages = h.hostMessages();
    // No tray on the offscreen platform: said once, and the host goes on without one.
    QCOMPARE(messages.removeAll(QStringLiteral("tray_unavailable")), 1);
    // Whether a system bus is there depends on the machine.
    messages.removeIf(
        [](const QString& m) { return m.startsWith(QLatin1String("wake_watch_unavailable")); });
    // The check's end comes whenever its request does (here at once: the port is closed).
    messages.removeIf(
        [](const QString& m) { return m.startsWith(QLatin1String("update_check_end")); });
    QCOMPARE(messages.mid(0, 6),
             (QStringList{QStringLiteral("app_launch version=%1 os=Test OS 1.0 pid=%2")
                              .arg(h.delegate->appVersion())
                              .arg(QCoreApplication::applicationPid()),
                          QStringLiteral("legacy_check_begin"),
                          QStringLiteral("legacy_check_end migrated=false"),
                          QStringLiteral("update_check_begin"),
                          QStringLiteral("helper_launch_begin attempt=1"), messages.at(5)}));
    QVERIFY(messages.at(5).startsWith(QLatin1String("helper_spawned pid=")));
    const QStringList lines = h.hostLines();
    const int begin = h.waitForMessage(QStringLiteral("helper_launch_begin"));
    const int legacyEnd = h.waitForMessage(QStringLiteral("legacy_check_end"));
    // Due 0.1 s after the legacy check, and run as soon as the rest of the launch lets it.
    const double due = elapsedOf(lines.at(legacyEnd)) + 0.1;
    const double started = elapsedOf(lines.at(begin));
    QVERIFY2(started >= due - 0.01 && started < std::max(due, launchDone) + 0.35,
             qPrintable(QStringLiteral("%1 %2 %3").arg(started).arg(due).arg(launchDone)));
    QVERIFY(h.delegate->window().dialog()->isVisible());
    QVERIFY(timer(*h.delegate, "pollTimer")->isActive());
    QCOMPARE(timer(*h.delegate, "pollTimer")->interval(), 3000);
    QCOMPARE(timer(*h.delegate, "updateTimer")->interval(), 86400 * 1000);
  }

  void launch_legacyAgentRemoved_agentLater() {
    HostHarness h(HostHarness::standinAgentPath());
    h.platform->legacyAgent = true;

    h.delegate->applicationDidFinishLaunching();
    const int begin = h.waitForMessage(QStringLiteral("helper_launch_begin"));

    QVERIFY(h.hostMessages().contains(QStringLiteral("legacy_check_end migrated=true")));
    QVERIFY(!h.platform->legacyAgent);
    const QStringList lines = h.hostLines();
    const int legacyEnd = h.waitForMessage(QStringLiteral("legacy_check_end"));
    const double delay = elapsedOf(lines.at(begin)) - elapsedOf(lines.at(legacyEnd));
    QVERIFY2(delay >= 0.69 && delay < 1.5, qPrintable(QString::number(delay)));
  }

  void twoControllers_ownLaunchIdsAndSecrets() {
    HostHarness a(HostHarness::standinAgentPath());
    HostHarness b(HostHarness::standinAgentPath());
    const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    QVERIFY(uuid.match(a.delegate->log().launchID()).hasMatch());
    QCOMPARE(a.delegate->supervisor().appSecret().size(), 72);
    QVERIFY(uuid.match(a.delegate->supervisor().appSecret().left(36)).hasMatch());
    QVERIFY(uuid.match(a.delegate->supervisor().appSecret().mid(36)).hasMatch());
    QVERIFY(a.delegate->log().launchID() != b.delegate->log().launchID());
    QVERIFY(a.delegate->supervisor().appSecret() != b.delegate->supervisor().appSecret());
  }

  void closingTheWindow_keepsTheHostRunning() {
    HostHarness h(HostHarness::standinAgentPath());
    h.delegate->applicationDidFinishLaunching();
    QVERIFY(h.waitForMessage(QStringLiteral("helper_spawned")) >= 0);

    h.delegate->window().dialog()->close();
    QTest::qWait(50);

    QVERIFY(!h.delegate->window().dialog()->isVisible());
    QVERIFY(!QCoreApplication::closingDown());
    QVERIFY(!QApplication::quitOnLastWindowClosed());
    QVERIFY(timer(*h.delegate, "pollTimer")->isActive());
    QVERIFY(h.delegate->supervisor().processId() > 0);
    h.delegate->showWindow();
    QVERIFY(h.delegate->window().dialog()->isVisible());
  }

  void quit_appTerminateLastAndTheAgentGetsSigterm() {
    HostHarness h(HostHarness::standinAgentPath());
    qputenv("STANDIN_RECORD", h.path(QStringLiteral("standin.record")).toUtf8());
    h.delegate->applicationDidFinishLaunching();
    QVERIFY(h.waitForMessage(QStringLiteral("helper_spawned")) >= 0);
    QTRY_VERIFY(QFile::exists(h.path(QStringLiteral("standin.record"))));

    h.delegate->applicationWillTerminate();
    QTest::qWait(1500);  // long enough for an end notice or a restart to show up

    QCOMPARE(h.hostMessages().last(), QStringLiteral("app_terminate"));
    QVERIFY(h.hostMessages().filter(QStringLiteral("helper_exit")).isEmpty());
    QFile record(h.path(QStringLiteral("standin.record")));
    QVERIFY(record.open(QIODevice::ReadOnly));
    QVERIFY(record.readAll().contains("signal TERM"));
    QVERIFY(!timer(*h.delegate, "pollTimer")->isActive());
    qunsetenv("STANDIN_RECORD");
  }

  void startupAlert_shownAndStartupGoesOn() {
    HostHarness h(HostHarness::standinAgentPath());
    h.platform->alert = host::StartupAlert{
        QStringLiteral("Переместите программу"),
        QStringLiteral("Перетащите «Агент OSTRIVEL» из образа диска в папку «Программы», "
                       "затем откройте установленную копию.")};
    host::test::SeenBox seen;
    host::test::answerNextMessageBox(QStringLiteral("Понятно"), &seen);

    h.delegate->applicationDidFinishLaunching();

    QCOMPARE(seen.text, QStringLiteral("Переместите программу"));
    QCOMPARE(seen.informativeText,
             QStringLiteral("Перетащите «Агент OSTRIVEL» из образа диска в папку «Программы», "
                            "затем откройте установленную копию."));
    QVERIFY(h.waitForMessage(QStringLiteral("helper_spawned")) >= 0);
    QVERIFY(timer(*h.delegate, "pollTimer")->isActive());
  }
};

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
