#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "host/platform/wake_signal_linux.h"
#include "tests/host/support/host_harness.h"

using host::LogindWakeSignal;
using host::test::HostHarness;
using host::test::HostProcess;

// Wake-ups through logind's PrepareForSleep on a system bus of the test's own: a private
// dbus-daemon and a stand-in logind on it. The machine's bus is never used.
class WakeWatchTest : public QObject {
  Q_OBJECT

  QTemporaryDir busFolder_;
  QProcess bus_;
  QString address_;
  int connections_ = 0;

  // A connection of its own on the private bus; it owns logind's name when `asLogind`.
  QDBusConnection busConnection(bool asLogind) {
    QDBusConnection c = QDBusConnection::connectToBus(
        address_, QStringLiteral("test-connection-%1").arg(++connections_));
    if (asLogind && !c.registerService(QStringLiteral("org.freedesktop.login1"))) {
      qWarning("cannot own logind's name: %s", qPrintable(c.lastError().message()));
    }
    return c;
  }

  static bool fileContains(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
  }

  static void emitPrepareForSleep(QDBusConnection& c, bool starting) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"));
    signal << starting;
    c.send(signal);
  }

 private slots:
  void initTestCase() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    REQUIRE_TEST_ENVIRONMENT(!daemon.isEmpty(), "dbus-daemon");
    QFile config(busFolder_.filePath(QStringLiteral("system.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // Like the machine's system bus, but anybody may own any name on it.
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC"
                                " \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/"
                                "busconfig.dtd\">\n"
                                "<busconfig>\n"
                                "  <type>system</type>\n"
                                "  <listen>unix:path=%1/system_bus_socket</listen>\n"
                                "  <auth>EXTERNAL</auth>\n"
                                "  <policy context=\"default\">\n"
                                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                "    <allow eavesdrop=\"true\"/>\n"
                                "    <allow own=\"*\"/>\n"
                                "  </policy>\n"
                                "</busconfig>\n")
                     .arg(busFolder_.path())
                     .toUtf8());
    config.close();
    bus_.setProgram(daemon);
    bus_.setArguments({QStringLiteral("--config-file=") + config.fileName(),
                       QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                       QStringLiteral("--print-address=1")});
    bus_.start();
    QVERIFY(bus_.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(bus_.canReadLine(), 10000);
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    QVERIFY(address_.startsWith(QLatin1String("unix:")));
  }

  void cleanupTestCase() {
    if (bus_.state() == QProcess::NotRunning) return;
    bus_.terminate();
    if (!bus_.waitForFinished(5000)) bus_.kill();
  }

  void init() { qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8()); }
  void cleanup() {
    // Frees logind's name for the next test.
    for (int i = 1; i <= connections_; ++i) {
      QDBusConnection::disconnectFromBus(QStringLiteral("test-connection-%1").arg(i));
    }
  }

  void signal_onlyLogindsWakeCounts() {
    QDBusConnection logind = busConnection(true);
    QDBusConnection other = busConnection(false);
    LogindWakeSignal watch;
    QVERIFY2(watch.failure().isEmpty(), qPrintable(watch.failure()));
    QSignalSpy woke(&watch, &LogindWakeSignal::woke);

    emitPrepareForSleep(logind, true);  // going to sleep
    emitPrepareForSleep(other, false);  // anybody else on the bus
    emitPrepareForSleep(logind, false);

    QTRY_COMPARE(woke.size(), 1);
    QTest::qWait(300);
    QCOMPARE(woke.size(), 1);
  }

  void noBus_failureNamedAndNothingElse() {
    qputenv("DBUS_SYSTEM_BUS_ADDRESS",
            "unix:path=" + busFolder_.filePath(QStringLiteral("missing")).toUtf8());

    LogindWakeSignal watch;

    QVERIFY(!watch.failure().isEmpty());
    QVERIFY2(watch.failure().startsWith(QLatin1String("org.freedesktop.DBus.Error.")),
             qPrintable(watch.failure()));
  }

  void realHost_wakeUp_agentAskedToCheckAtOnce() {
    HostHarness h;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
    QDBusConnection logind = busConnection(true);
    HostProcess host(h);
    QVERIFY(host.waitForMessage(QStringLiteral("service_ready")) >= 0);

    emitPrepareForSleep(logind, true);
    QTest::qWait(500);
    QVERIFY(!host.messages().contains(QStringLiteral("system_wake")));
    emitPrepareForSleep(logind, false);

    const int wakeAt = host.waitForMessage(QStringLiteral("system_wake"));
    QVERIFY(wakeAt >= 0);
    QVERIFY(host.waitForMessage(QStringLiteral("wake_check_requested")) > wakeAt);
    // The agent's own line, in the same log.
    QTRY_VERIFY(fileContains(host.logPath(), "OSTRIVEL wake: requested connection check"));
    QVERIFY(host.messages().filter(QStringLiteral("wake_watch_unavailable")).isEmpty());
    QCOMPARE(host.terminate(), 0);
    QCOMPARE(host.messages().last(), QStringLiteral("app_terminate"));
  }

  void realHost_noSystemBus_oneLineAndWorksOn() {
    HostHarness h;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS",
            "unix:path=" + busFolder_.filePath(QStringLiteral("missing")).toUtf8());
    HostProcess host(h);

    QVERIFY(host.waitForMessage(QStringLiteral("service_ready")) >= 0);

    QCOMPARE(host.messages().filter(QStringLiteral("wake_watch_unavailable")).size(), 1);
    QVERIFY(host.messages()
                .filter(QStringLiteral("wake_watch_unavailable"))
                .first()
                .startsWith(QStringLiteral("wake_watch_unavailable error=org.freedesktop.DBus.")));
    QCOMPARE(host.terminate(), 0);
    QCOMPARE(host.messages().last(), QStringLiteral("app_terminate"));
  }
};

QTEST_MAIN(WakeWatchTest)
#include "wake_watch_test.moc"
