#include <signal.h>

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "tests/host/support/host_harness.h"

using host::StatusColor;
using host::test::button;
using host::test::HostHarness;
using host::test::label;

// The health poll against real agent processes: the agent of this build, and stand-ins that
// answer with another version, garbage or too much.
class HealthPollingTest : public QObject {
  Q_OBJECT

  static QByteArray healthDocument(const QString& version, const QByteArray& signing) {
    // Both places are filled by one arg call, so a "%1" inside the signing text would not be
    // replaced in turn. The values go in as raw JSON, unescaped: signing must be a whole JSON
    // value ("null" or an object), and a backslash and n in version become a line feed once
    // decoded.
    return QStringLiteral(
               R"({"ok":true,"name":"Агент OSTRIVEL","version":"%1","platform":"linux",)"
               R"("architecture":"x86_64","deviceId":"dev-1","formats":["tspl-raster-v1"],)"
               R"("signing":%2})")
        .arg(version, QString::fromUtf8(signing))
        .toUtf8();
  }

 private slots:
  // Qt Test runs this after each case and each data row, also after a failed check has left the
  // case early.
  void cleanup() {
    HostHarness::cleanupStandin();
    qunsetenv("STANDIN_SIGNING");
    qunsetenv("STANDIN_POST_DELAY_MS");
  }

  // Follows one crash through the whole cycle: ready, agent gone, starting again, ready with the
  // same details.
  void realAgent_killed_startingThenRestartedAndReadyAgain() {
    HostHarness h;
    h.delegate->configureWindow();
    QVERIFY(h.startAgentAndWaitReady());
    const QString details = label(*h.delegate, "statusDetails")->text();
    const qint64 firstPid = h.delegate->supervisor().processId();

    ::kill(static_cast<pid_t>(firstPid), SIGKILL);
    // kill only sends the signal. The supervisor learns of the death through the event loop, which
    // this wait runs; a changed process id shows that it has.
    QTRY_VERIFY(h.delegate->supervisor().processId() != firstPid);
    h.pollOnce();

    // Nothing answers until the supervisor's restart a second later.
    QCOMPARE(label(*h.delegate, "statusTitle")->text(), QStringLiteral("Служба запускается…"));
    QCOMPARE(label(*h.delegate, "statusDetails")->text(),
             QStringLiteral("Приложение повторит подключение автоматически."));
    QCOMPARE(h.delegate->monitor().status().color, StatusColor::orange);
    QVERIFY(!h.delegate->monitor().isReady());
    // The expression is evaluated anew on each try, so each try sends one more poll. Waiting alone
    // would not do, as the case drives the polls itself.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                               h.pollOnce();
                               return h.delegate->monitor().isReady();
                             }()),
                             15000);
    QCOMPARE(label(*h.delegate, "statusTitle")->text(), QStringLiteral("Агент работает"));
    QCOMPARE(h.delegate->monitor().status().color, StatusColor::green);
    // The text holds version and device, so equality shows that the restarted agent reports the
    // same device as the killed one.
    QCOMPARE(label(*h.delegate, "statusDetails")->text(), details);
    QVERIFY2(details.startsWith(QStringLiteral("Версия ") + h.delegate->appVersion() +
                                QStringLiteral(" · ")) &&
                 details.contains(QStringLiteral(" · устройство ")),
             qPrintable(details));
    // One line for each time the service became ready, before the kill and after the restart; the
    // failed polls between them add none.
    QCOMPARE(h.messagesStartingWith(QStringLiteral("service_ready helper_elapsed_s=")).size(), 2);
    // The first start counts as an attempt too: 1 start + 1 restart = 2.
    QCOMPARE(h.delegate->supervisor().attempts(), 2);
  }

  // The stranger's answer is well formed and differs only in its version, so it is named as an old
  // service, which sets it apart from a port taken by another program.
  void otherVersionOnThePort_orangeAndNothingStartedNorPolled() {
    HostHarness h(HostHarness::standinAgentPath());
    h.delegate->configureWindow();
    const auto foreign = h.startForeignStandin(QStringLiteral("health:0.0.1"));

    h.pollOnce();
    h.pollOnce();

    QCOMPARE(label(*h.delegate, "statusTitle")->text(),
             QStringLiteral("Найдена старая служба версии 0.0.1"));
    QCOMPARE(label(*h.delegate, "statusDetails")->text(),
             QStringLiteral("Завершите старую версию программы и снова откройте эту."));
    QCOMPARE(h.delegate->monitor().status().color, StatusColor::orange);
    QVERIFY(!h.delegate->monitor().isReady());
    QCOMPARE(h.delegate->supervisor().attempts(), 0);
    // That something does not happen cannot be waited for, so a late request gets 300 ms to reach
    // the record before it is read.
    QTest::qWait(300);
    // The filter takes requests of every kind: the two polls are there, and no printer request or
    // POST beside them.
    QCOMPARE(h.standinRecord(QStringLiteral("request ")),
             QStringList(2, QStringLiteral("request GET /v1/health HTTP/1.1")));
    const QStringList results = h.messagesStartingWith(QStringLiteral("health_result "));
    // Two polls with the same result leave one line; the second is not logged again.
    QCOMPARE(results.size(), 1);
    // valid=true speaks of the document, which decodes. The version is judged separately and keeps
    // the host from being ready.
    QVERIFY2(results[0].startsWith(
                 QStringLiteral("health_result http=200 error=none:0 valid=true version=0.0.1 ")),
             qPrintable(results[0]));
    foreign->kill();
    foreign->waitForFinished(5000);
  }

  // The version has 900 * 1024 = 921,600 letters, which keeps the answer below the 1 MiB bound
  // that other rows exceed. So it is decoded, and the version itself has to be cut off from the
  // log and the window.
  void floodOfTextFromThePort_boundedOnOneLineAndNeverFromAStranger() {
    HostHarness h(HostHarness::standinAgentPath());
    h.delegate->configureWindow();
    // Another program's answer: a version of 900 KB with line feeds in it.
    const QString flood = h.writeFile(
        QStringLiteral("flood"),
        healthDocument(QStringLiteral("1.0\\n") + QString(900 * 1024, QLatin1Char('v')), "null"));
    const auto foreign = h.startForeignStandin(QStringLiteral("body:200:") + flood);
    h.pollOnce();
    // Read now and compared at the end, because the host's own agent replaces the title in
    // between.
    const QString strangerTitle = label(*h.delegate, "statusTitle")->text();
    foreign->kill();
    // The port must be free before the host's own agent can listen on it.
    foreign->waitForFinished(5000);
    // Then the host's own agent, whose signing message runs over many lines.
    const QByteArray signing = "{\"configured\":true,\"enabled\":true,\"message\":\"a\\nb" +
                               QByteArray(20000, 'm') + "\"}";
    const QString file =
        h.writeFile(QStringLiteral("health"), healthDocument(h.delegate->appVersion(), signing));
    h.useStandin(QStringLiteral("body:200:") + file);
    QVERIFY(h.startAgentAndWaitReady());

    // Covers the lines of both halves: neither the 921,600 letters of the version nor the 20,000
    // of the signing message may reach the log whole.
    for (const QString& line : h.logLines()) {
      QVERIFY2(line.size() < 1000, qPrintable(line.left(200)));
    }
    // Split at spaces, the line is health_result, http, error, valid, version, so index 4 is the
    // version. The first such line belongs to the stranger, which was polled first.
    QCOMPARE(h.messagesStartingWith(QStringLiteral("health_result ")).first().section(' ', 4, 4),
             QStringLiteral("version=invalid"));
    // The line feed between a and b is shown as a space, and the long text ends in an ellipsis.
    // The prefix "Подпись: " takes 9 of the 1010 characters, which leaves at most 1001 for the
    // message.
    const QString shown = label(*h.delegate, "signingDetails")->text();
    QVERIFY2(shown.startsWith(QStringLiteral("Подпись: a b")) && shown.size() <= 1010 &&
                 shown.endsWith(u'…'),
             qPrintable(shown.left(100)));
    // An unusable version is not quoted as an old service, as 0.0.1 is in the case above; the port
    // counts as taken by another program.
    QCOMPARE(strangerTitle, QStringLiteral("Порт %1 занят другой программой").arg(h.port()));
  }

  // Failures are counted on each poll but logged sparsely, so a host without its agent does not
  // fill the log.
  void twentyRefused_loggedAtTheFirstTenthAndTwentieth() {
    // The braces matter: with QString() this line would declare a function. The path set next
    // names a file that is never written, so there is no agent to answer.
    HostHarness h(QString{});
    h.platform->agentPath = h.path(QStringLiteral("no-agent"));

    for (int i = 0; i < 20; ++i) h.pollOnce();

    QCOMPARE(h.delegate->monitor().healthFailures(), 20);
    const QStringList results = h.messagesStartingWith(QStringLiteral("health_result "));
    QCOMPARE(results.size(), 3);
    // Error 1 is Qt's ConnectionRefusedError, and http=0 means that no status arrived. The one
    // capture group takes the failure count out of each line.
    static const QRegularExpression line(
        QStringLiteral("^health_result http=0 error=QNetworkReply:1 valid=false version=none "
                       "request_s=\\d+\\.\\d{3} failures=(\\d+)$"));
    QStringList counts;
    for (const QString& result : results) {
      const auto match = line.match(result);
      QVERIFY2(match.hasMatch(), qPrintable(result));
      counts << match.captured(1);
    }
    // The parentheses keep the commas of the list from being read as further macro arguments.
    QCOMPARE(counts, (QStringList{"1", "10", "20"}));
  }

  void badAnswer_failedPollAndTheHostGoesOn_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("diagnostic");
    const QByteArray valid = healthDocument(QStringLiteral("9.9.9"), "null");
    QByteArray huge = valid;
    // Position 1 is just after the opening brace, so the document stays valid JSON and only its
    // size, over 2 MiB, can make the poll fail.
    huge.insert(1, "\"padding\":\"" + QByteArray(2 * 1024 * 1024, 'x') + "\",");

    QTest::newRow("over 1 MiB announced")
        << "body:200" << huge << "http=200 error=QNetworkReply:299 valid=false version=none";
    // Without a Content-Length the size shows only as the bytes come in, so the bound has to hold
    // during reading too. 299 is Qt's UnknownContentError.
    QTest::newRow("over 1 MiB unannounced")
        << "raw"
        << "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + huge
        << "error=QNetworkReply:299 valid=false version=none";
    // The length covers the whole literal: 3 + 7 + 4 + 2 = 16 bytes. The expected text stops
    // before the error number, so the row does not depend on which one Qt picks.
    QTest::newRow("not HTTP") << "raw" << QByteArray("\x16\x03\x01garbage\r\n\r\n\xff\xfe", 16)
                              << "http=0 error=QNetworkReply:";
    // 500 bytes are promised and 10 sent before the connection closes, which Qt reports as error
    // 2, RemoteHostClosedError.
    QTest::newRow("ends mid-answer")
        << "raw" << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\n{\"ok\":true")
        << "error=QNetworkReply:2 valid=false version=none";
    QTest::newRow("hangs up at once") << "raw" << QByteArray() << "http=0 error=QNetworkReply:";
    // The body is a good document and is decoded, as version=9.9.9 shows; the status alone makes
    // the poll fail.
    QTest::newRow("status 500") << "body:500" << valid
                                << "http=500 error=none:0 valid=true version=9.9.9";
    // ok becomes the number 0, and the document is refused as a whole: even its version is logged
    // as none. The copy is needed because replace changes the array in place, and later rows use
    // valid again.
    QTest::newRow("ok false") << "body:200" << QByteArray(valid).replace("\"ok\":true", "\"ok\":0")
                              << "http=200 error=none:0 valid=false version=none";
    // Renaming the key leaves the document without formats, which is enough to make it invalid.
    QTest::newRow("no formats") << "body:200"
                                << QByteArray(valid).replace("\"formats\"", "\"format\"")
                                << "http=200 error=none:0 valid=false version=none";
    QTest::newRow("garbled JSON") << "body:200" << valid.left(valid.size() / 2)
                                  << "http=200 error=none:0 valid=false version=none";
  }
  void badAnswer_failedPollAndTheHostGoesOn() {
    QFETCH(QString, mode);
    QFETCH(QByteArray, answer);
    QFETCH(QString, diagnostic);
    HostHarness h(HostHarness::standinAgentPath());
    h.delegate->configureWindow();
    const QString file = h.writeFile(QStringLiteral("answer"), answer);
    h.useStandin(mode + QLatin1Char(':') + file);
    // startAgentAndWaitReady would not do here, since no row's answer makes the agent ready.
    h.delegate->startBundledHelper();
    QVERIFY(h.waitForStandinListening());

    h.pollOnce();

    const QStringList results = h.messagesStartingWith(QStringLiteral("health_result "));
    QCOMPARE(results.size(), 1);
    // The trailing failures=1 shows that the bad answer was counted once, whatever its kind.
    QVERIFY2(results[0].contains(diagnostic) && results[0].endsWith(QStringLiteral(" failures=1")),
             qPrintable(results[0]));
    QCOMPARE(label(*h.delegate, "statusTitle")->text(), QStringLiteral("Служба запускается…"));
    QVERIFY(!h.delegate->monitor().isReady());
    // The poll has ended for the window too: a failed one must not leave the button disabled.
    QVERIFY(button(*h.delegate, "refreshButton")->isEnabled());
    // The running agent is left alone, and the next poll goes out as usual.
    QCOMPARE(h.delegate->supervisor().attempts(), 1);
    // The count going from 1 to 2 proves that this poll was really sent and not held back by the
    // first.
    h.pollOnce();
    QCOMPARE(h.delegate->monitor().healthFailures(), 2);
  }

  void statusAnswer_anAnswerWithItsBodyNotATransportError_data() {
    host::test::addErrorStatusRows();
  }
  // The document carries the host's own version, so nothing but the status can keep the monitor
  // from being ready.
  void statusAnswer_anAnswerWithItsBodyNotATransportError() {
    QFETCH(int, status);
    HostHarness h(HostHarness::standinAgentPath());
    h.delegate->configureWindow();
    const QString file =
        h.writeFile(QStringLiteral("answer"), healthDocument(h.delegate->appVersion(), "null"));
    h.useStandin(QStringLiteral("body:%1:%2").arg(status).arg(file));
    h.delegate->startBundledHelper();
    QVERIFY(h.waitForStandinListening());

    h.pollOnce();

    // The body was read (it decodes), yet only a 200 counts as healthy.
    const QStringList results = h.messagesStartingWith(QStringLiteral("health_result "));
    QCOMPARE(results.size(), 1);
    QVERIFY2(results[0].startsWith(QStringLiteral("health_result http=%1 error=none:0 valid=true "
                                                  "version=%2 ")
                                       .arg(status)
                                       .arg(h.delegate->appVersion())),
             qPrintable(results[0]));
    QVERIFY(!h.delegate->monitor().isReady());
    QCOMPARE(label(*h.delegate, "statusTitle")->text(), QStringLiteral("Служба запускается…"));
  }

  // line is the whole signing text, with the organisation added after " · " when there is one;
  // title and enabled describe the button beside it.
  void readyWithSigning_lineAndButton_data() {
    QTest::addColumn<QByteArray>("signing");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("enabled");
    const QByteArray locked =
        R"({"configured":true,"enabled":true,"code":"keychain_locked","message":"Нужен доступ",)"
        R"("organizationName":"ООО <b>Ромашка</b>"})";
    QTest::newRow("keychain locked") << locked << "Подпись: Нужен доступ · ООО <b>Ромашка</b>"
                                     << "Разрешить доступ" << true;
    QTest::newRow("ready, no organisation")
        << QByteArray(R"({"configured":true,"enabled":true,"code":"ready","message":"Готово"})")
        << "Подпись: Готово"
        << "Настроить в кабинете" << true;
    QTest::newRow("no code")
        << QByteArray(R"({"configured":false,"enabled":false,"message":"Подпись не подключена"})")
        << "Подпись: Подпись не подключена"
        << "Настроить в кабинете" << true;
    // With null the poll leaves the signing area as configureWindow set it up, so the button is
    // still disabled although the agent is ready.
    QTest::newRow("no signing member: texts kept")
        << QByteArray("null") << "Подпись: подключите агент в разделе «Интеграции» кабинета."
        << "Настроить в кабинете" << false;
  }
  void readyWithSigning_lineAndButton() {
    QFETCH(QByteArray, signing);
    QFETCH(QString, line);
    QFETCH(QString, title);
    QFETCH(bool, enabled);
    HostHarness h(HostHarness::standinAgentPath());
    h.delegate->configureWindow();
    const QString file =
        h.writeFile(QStringLiteral("health"), healthDocument(h.delegate->appVersion(), signing));
    h.useStandin(QStringLiteral("body:200:") + file);
    h.delegate->startBundledHelper();
    QVERIFY(h.waitForStandinListening());

    h.pollOnce();

    QVERIFY(h.delegate->monitor().isReady());
    QCOMPARE(label(*h.delegate, "statusDetails")->text(),
             QStringLiteral("Версия %1 · x86_64 · устройство dev-1").arg(h.delegate->appVersion()));
    QCOMPARE(label(*h.delegate, "signingDetails")->text(), line);
    // Portal texts are shown as they are, never as markup.
    QCOMPARE(label(*h.delegate, "signingDetails")->textFormat(), Qt::PlainText);
    QCOMPARE(button(*h.delegate, "signingButton")->text(), title);
    QCOMPARE(button(*h.delegate, "signingButton")->isEnabled(), enabled);
    // Only the code keychain_locked asks for access, so this is true for the first row and false
    // for the others.
    QCOMPARE(h.delegate->credentialUnlock().needsAccess(), signing.contains("keychain_locked"));
  }

  void unlockRunning_aReadyPollKeepsTheButtonWaiting() {
    HostHarness h(HostHarness::standinAgentPath());
    h.delegate->configureWindow();
    const QString answer = h.writeFile(QStringLiteral("app-answer"), "200\n{\"ok\":true}");
    qputenv("STANDIN_SIGNING", R"({"configured":true,"enabled":true,"code":"keychain_locked",)"
                               R"("message":"Нужен доступ","organizationName":"ООО Ромашка"})");
    // Holds back the answers to POST requests only; the health GET is still answered at once,
    // which lets a poll finish while the unlock waits.
    qputenv("STANDIN_POST_DELAY_MS", "3000");
    h.useStandin(QStringLiteral("app:%1:%2").arg(h.delegate->appVersion(), answer));
    h.delegate->startBundledHelper();
    QVERIFY(h.waitForStandinListening());
    h.pollOnce();
    QCOMPARE(button(*h.delegate, "signingButton")->text(), QStringLiteral("Разрешить доступ"));

    // The unlock's answer is held back; a poll comes meanwhile and finds the keyring locked.
    h.delegate->openSigningSettings();
    // Must finish within the 3 seconds of the delay, or the unlock would no longer be running when
    // the checks are made.
    h.pollOnce();

    QVERIFY(h.delegate->credentialUnlock().inFlight());
    QCOMPARE(label(*h.delegate, "signingDetails")->text(),
             QStringLiteral("Подпись: Нужен доступ · ООО Ромашка"));
    // By itself the poll's keychain_locked would put "Разрешить доступ" back, as it did before the
    // unlock. The running unlock has precedence for the button, while the text line still follows
    // the poll.
    QCOMPARE(button(*h.delegate, "signingButton")->text(), QStringLiteral("Ожидаем разрешение…"));
    QVERIFY(!button(*h.delegate, "signingButton")->isEnabled());
  }

  // The wake is kept as pending until an agent has accepted the check: a refusal keeps it, a
  // success clears it.
  void wakeWhileNotReady_checkSentWithTheFirstReadyPollOnly() {
    HostHarness h(HostHarness::standinAgentPath());
    const QString answer = h.writeFile(QStringLiteral("answer"), "500\n{\"ok\":false}");
    h.useStandin(QStringLiteral("app:%1:%2").arg(h.delegate->appVersion(), answer));

    // No agent runs yet, so the wake can only be remembered.
    h.delegate->resumeAfterSleep();
    QVERIFY(h.delegate->monitor().resumeCheckPending());
    QVERIFY(h.startAgentAndWaitReady());

    // The agent refused: the check waits for the next ready poll.
    QCOMPARE(h.waitForMessage(QStringLiteral("wake_check_retry")) >= 0, true);
    QVERIFY(h.delegate->monitor().resumeCheckPending());
    h.writeFile(QStringLiteral("answer"), "200\n{\"code\":\"checking_connection\"}");
    h.pollOnce();
    QVERIFY(h.waitForMessage(QStringLiteral("wake_check_requested")) >= 0);
    // One more ready poll after the success; a third POST in the record would show that the check
    // was still pending.
    h.pollOnce();

    // The wake is logged once although its check was sent twice, first answered with 500 and then
    // with 200.
    QCOMPARE(h.hostMessages().filter(QStringLiteral("system_wake")).size(), 1);
    QCOMPARE(h.standinRecord(QStringLiteral("request POST")),
             QStringList(2, QStringLiteral("request POST /v1/app/resume HTTP/1.1")));
    QCOMPARE(h.standinRecord(QStringLiteral("body")), QStringList(2, QStringLiteral("body {}")));
    QCOMPARE(h.standinRecord(QStringLiteral("app ")),
             QStringList(2, QStringLiteral("app secret=yes json=yes")));
    QVERIFY(!h.delegate->monitor().resumeCheckPending());
    QVERIFY(!h.delegate->monitor().resumeRequestInFlight());
  }

  // The calls follow one another without a return to the event loop, so the first request is still
  // open when the second and third are made. Both are dropped, not queued.
  void secondCallWhileInFlight_noSecondRequest() {
    HostHarness h(HostHarness::standinAgentPath());
    h.useStandin(QStringLiteral("health:") + h.delegate->appVersion());
    h.delegate->startBundledHelper();
    QVERIFY(h.waitForStandinListening());

    h.delegate->refreshStatus();
    h.delegate->refreshStatus();
    h.delegate->refreshNow();
    QTRY_VERIFY(!h.delegate->monitor().isRefreshing());
    QTest::qWait(200);

    // Counts health requests only, as a ready answer may bring a printer request after it.
    QCOMPARE(h.standinRecord(QStringLiteral("request GET /v1/health")).size(), 1);
  }

  void quitting_resultChangesNothing() {
    HostHarness h(HostHarness::standinAgentPath());
    h.delegate->configureWindow();
    h.useStandin(QStringLiteral("health:") + h.delegate->appVersion());
    h.delegate->startBundledHelper();
    QVERIFY(h.waitForStandinListening());

    h.delegate->refreshStatus();
    h.delegate->applicationWillTerminate();
    // The request that was open at the quit must still come to its end, or the monitor would stay
    // busy.
    QTRY_VERIFY(!h.delegate->monitor().isRefreshing());

    QVERIFY(!h.delegate->monitor().isReady());
    // app_terminate being the last message also shows that the late result was not logged.
    QCOMPARE(h.hostMessages().last(), QStringLiteral("app_terminate"));
  }
};

// Supplies main with the application object that the widgets need. The moc output is included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(HealthPollingTest)
#include "health_polling_test.moc"
