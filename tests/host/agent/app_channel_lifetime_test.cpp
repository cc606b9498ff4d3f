#include <QElapsedTimer>
#include <QTest>

#include "tests/host/support/host_harness.h"

using host::test::HostHarness;

// How long a host-only request may wait for the agent. Its own program (and so its own ctest
// entry, run beside the others): the case waits more than a minute.
class AppChannelLifetimeTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() {
    HostHarness::cleanupStandin();
    qunsetenv("STANDIN_POST_DELAY_MS");
  }

  void agentAnsweringAfter70Seconds_theAnswerArrives() {
    // A pairing confirmation waits on the portal and CryptoPro for more than a minute.
    HostHarness h(HostHarness::standinAgentPath());
    const QString file = h.writeFile(QStringLiteral("answer"), "200\n{\"code\":\"ready\"}");
    h.useStandin(
        QStringLiteral("app:%1:%2").arg(QString::fromStdString(h.settings.appVersion), file));
    qputenv("STANDIN_POST_DELAY_MS", "70000");
    QVERIFY(h.startAgentAndWaitReady());
    host::test::SeenBox alert;
    host::test::answerNextMessageBox(QStringLiteral("Понятно"), &alert, 120000);
    QElapsedTimer clock;
    clock.start();

    h.delegate->openURLs(
        {QStringLiteral("ostrivel://connect?pairingToken=") + QString(64, QLatin1Char('T'))});
    QTRY_VERIFY_WITH_TIMEOUT(!alert.text.isEmpty(), 120000);

    // The agent's answer came, whole: it is no preview, and that is what the user reads.
    QCOMPARE(alert.informativeText, QStringLiteral("Запрос подключения повреждён."));
    QVERIFY2(clock.elapsed() >= 70000, qPrintable(QString::number(clock.elapsed())));
  }
};

QTEST_MAIN(AppChannelLifetimeTest)
#include "app_channel_lifetime_test.moc"
