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

// Start-up, shutdown and the legacy launchd job.
class StartupTest : public QObject {
  Q_OBJECT

  static double elapsedOf(const QString& line) {
    static const QRegularExpression pattern(QStringLiteral(" elapsed_s=([0-9.]+) "));
    return pattern.match(line).captured(1).toDouble();
  }

  // A stand-in launchctl that records its arguments.
  static QString writeLaunchctl(const HostHarness& h) {
    // The QFile closes on return, which flushes the script and lets it run: Linux refuses to
    // execute a file that is still open for writing.
    const QString path = h.path(QStringLiteral("launchctl"));
    QFile script(path);
    script.open(QIODevice::WriteOnly);
    // Appends one line per call, the arguments joined by spaces. Exit code 3 makes the call look
    // failed, so the legacy test also proves that the migration finishes in spite of that.
    script.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\nexit 3\n")
                     .arg(h.path(QStringLiteral("launchctl.args")))
                     .toUtf8());
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }

  static QString legacyPlist(const HostHarness& h) {
    return h.path(QStringLiteral("home/Library/LaunchAgents/ru.lumivexora.print-agent.plist"));
  }

 private slots:
  // The controller's agents inherit this mode and stay running, so no unexpected exit or restart
  // adds lines to the log.
  void init() { qputenv("STANDIN_MODE", "sleep"); }
  void cleanup() { qunsetenv("STANDIN_MODE"); }

  void launch_noLegacyJob_linesInOrderAndAgentAfterATenth() {
    HostHarness h(HostHarness::standinAgentPath());

    h.delegate->applicationDidFinishLaunching();
    // The launch call blocks the event loop, so a timer due meanwhile can fire only after this
    // moment. The start check below needs it for its upper bound.
    const double launchDone = h.platform->systemUptime() - h.delegate->launchUptime;
    QVERIFY(h.waitForMessage(QStringLiteral("helper_spawned")) >= 0);

    // Positions in this trimmed copy differ from those in the log. The indexes from waitForMessage
    // further down belong to the untrimmed host lines.
    QStringList messages = h.hostMessages();
    // No tray on the offscreen platform: said once, and the host goes on without one.
    QCOMPARE(messages.removeAll(QStringLiteral("tray_unavailable")), 1);
    // Whether a system bus is there depends on the machine.
    messages.removeIf(
        [](const QString& m) { return m.startsWith(QLatin1String("wake_watch_unavailable")); });
    // The check's end comes whenever its request does (here at once: the port is closed).
    messages.removeIf(
        [](const QString& m) { return m.startsWith(QLatin1String("update_check_end")); });
    // The agent's pid is not known in advance, so the sixth message is compared with itself here
    // and its prefix is checked separately.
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
    // With the legacy check ending at 0.05 and the launch returning at 0.30, due is 0.15 and a
    // start from 0.14 up to 0.65 passes. On a slow launch the upper bound moves with launchDone.
    QVERIFY2(started >= due - 0.01 && started < std::max(due, launchDone) + 0.35,
             qPrintable(QStringLiteral("%1 %2 %3").arg(started).arg(due).arg(launchDone)));
    QVERIFY(h.delegate->window->isVisible());
    QVERIFY(h.delegate->pollTimer->isActive());
    QCOMPARE(h.delegate->pollTimer->interval(), 3000);
    // One day in milliseconds, 86,400,000, which still fits the timer's int interval.
    QCOMPARE(h.delegate->updateTimer->interval(), 86400 * 1000);
    QVERIFY(!QFile::exists(h.path(QStringLiteral("launchctl.args"))));
  }

  void launch_legacyJob_bootedOutRemovedAndAgentLater() {
    HostHarness h(HostHarness::standinAgentPath());
    h.platform->launchctl = writeLaunchctl(h);
    QDir().mkpath(QFileInfo(legacyPlist(h)).absolutePath());
    // Opening for writing creates the file, and the temporary closes it at once. It stays empty,
    // so the migration has to go by the file's presence.
    QFile(legacyPlist(h)).open(QIODevice::WriteOnly);

    h.delegate->applicationDidFinishLaunching();
    const int begin = h.waitForMessage(QStringLiteral("helper_launch_begin"));

    QVERIFY(h.hostMessages().contains(QStringLiteral("legacy_check_end migrated=true")));
    QFile args(h.path(QStringLiteral("launchctl.args")));
    QVERIFY(args.open(QIODevice::ReadOnly));
    // 501 is the user id that FakePlatform reports. The script appends, so comparing the whole
    // file also proves that launchctl ran exactly once.
    QCOMPARE(args.readAll(), QByteArray("bootout gui/501/ru.lumivexora.print-agent\n"));
    QVERIFY(!QFile::exists(legacyPlist(h)));
    const QStringList lines = h.hostLines();
    const int legacyEnd = h.waitForMessage(QStringLiteral("legacy_check_end"));
    const double delay = elapsedOf(lines.at(begin)) - elapsedOf(lines.at(legacyEnd));
    // The agent waits longer after a real migration: a delay of 0.70 s passes, while the 0.1 s
    // used without a legacy job would fail.
    QVERIFY2(delay >= 0.69 && delay < 1.5, qPrintable(QString::number(delay)));
  }

  void legacyCheck_undeletableFileOrMissingLaunchctl_stillMigrated() {
    HostHarness h(HostHarness::standinAgentPath());
    h.platform->launchctl = h.path(QStringLiteral("no-such-launchctl"));
    // A folder in the job file's place cannot be removed as a file.
    QDir().mkpath(legacyPlist(h) + QStringLiteral("/inside"));

    QVERIFY(h.delegate->stopLegacyAgent());
    // The folder is still in place, so the second call meets the same obstacle and has to give the
    // same answer.
    QVERIFY(h.delegate->stopLegacyAgent());
    QVERIFY(QFileInfo::exists(legacyPlist(h)));
  }

  void twoControllers_ownLaunchIdsAndSecrets() {
    HostHarness a(HostHarness::standinAgentPath());
    HostHarness b(HostHarness::standinAgentPath());
    // A version 4 UUID in upper case without braces: 32 hex digits and 4 hyphens, 36 characters.
    const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    QVERIFY(uuid.match(a.delegate->launchID).hasMatch());
    // Two UUIDs joined without a separator, 2 x 36 characters, hence the split at 36 below.
    QCOMPARE(a.delegate->appSecret.size(), 72);
    QVERIFY(uuid.match(a.delegate->appSecret.left(36)).hasMatch());
    QVERIFY(uuid.match(a.delegate->appSecret.mid(36)).hasMatch());
    QVERIFY(a.delegate->launchID != b.delegate->launchID);
    QVERIFY(a.delegate->appSecret != b.delegate->appSecret);
  }

  void closingTheWindow_keepsTheHostRunning() {
    HostHarness h(HostHarness::standinAgentPath());
    h.delegate->applicationDidFinishLaunching();
    QVERIFY(h.waitForMessage(QStringLiteral("helper_spawned")) >= 0);

    h.delegate->window->close();
    QTest::qWait(50);

    QVERIFY(!h.delegate->window->isVisible());
    QVERIFY(!QCoreApplication::closingDown());
    // Qt quits by default when the last visible window closes, which would end the supervision of
    // the agent along with the window.
    QVERIFY(!QApplication::quitOnLastWindowClosed());
    QVERIFY(h.delegate->pollTimer->isActive());
    QCOMPARE(h.delegate->helperProcess->state(), QProcess::Running);
    h.delegate->showWindow();
    QVERIFY(h.delegate->window->isVisible());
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
    // An end that the host asked for is not reported as an exit, and it must not lead to a
    // restart.
    QVERIFY(h.hostMessages().filter(QStringLiteral("helper_exit")).isEmpty());
    QFile record(h.path(QStringLiteral("standin.record")));
    QVERIFY(record.open(QIODevice::ReadOnly));
    QVERIFY(record.readAll().contains("signal TERM"));
    QVERIFY(!h.delegate->pollTimer->isActive());
    qunsetenv("STANDIN_RECORD");
  }

  void diskImage_alertShownAndStartupGoesOn() {
    HostHarness h(HostHarness::standinAgentPath());
    h.platform->diskImage = true;
    host::test::SeenBox seen;
    // Has to be armed before the launch: the box is answered from inside the launch call, and its
    // texts are checked as soon as that call returns.
    host::test::answerNextMessageBox(QStringLiteral("Понятно"), &seen);

    h.delegate->applicationDidFinishLaunching();

    QCOMPARE(seen.text, QStringLiteral("Переместите программу"));
    QCOMPARE(seen.informativeText,
             QStringLiteral("Перетащите «Агент OSTRIVEL» из образа диска в папку «Программы», "
                            "затем откройте установленную копию."));
    QVERIFY(h.waitForMessage(QStringLiteral("helper_spawned")) >= 0);
    QVERIFY(h.delegate->pollTimer->isActive());
  }
};

// Supplies a main with a QApplication, which the window and the message box need. The moc include
// follows because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(StartupTest)
#include "startup_test.moc"
