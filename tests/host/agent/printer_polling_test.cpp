#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTableView>
#include <QTest>

#include "tests/host/support/host_harness.h"

using host::test::HostHarness;
using host::test::label;

// The printer list: from the private CUPS through the agent of this build, and what answers
// of other forms do to the table and the log.
class PrinterPollingTest : public QObject {
  Q_OBJECT

  static QStringList rows(const HostHarness& h) {
    // Reads the first column as the model gives it to the view, so the marks after a name
    // (default, paused) are part of the text, and the order is that of the model.
    QStringList texts;
    const QAbstractItemModel* model =
        host::test::widget<QTableView>(*h.delegate, "printersTable")->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      texts << model->data(model->index(row, 0)).toString();
    }
    return texts;
  }

  // One printer poll to its end.
  static void pollPrinters(HostHarness& h) {
    // refreshPrinters only sends the request. The wait runs the event loop until the answer has
    // been handled, so the caller can check the table at once.
    h.delegate->refreshPrinters();
    QTRY_VERIFY(!h.delegate->monitor().isRefreshingPrinters());
  }

  // The test environment's scheduler, which one case replaces with none.
  const std::optional<QByteArray> cupsServer_ = qEnvironmentVariableIsSet("CUPS_SERVER")
                                                    ? std::optional(qgetenv("CUPS_SERVER"))
                                                    : std::nullopt;

 private slots:
  // CUPS_SERVER goes back to the value it had when the test object was made, before any case ran.
  // A variable that was not set is removed, since an empty one is not the same as none.
  void cleanup() {
    HostHarness::cleanupStandin();
    if (cupsServer_) {
      qputenv("CUPS_SERVER", *cupsServer_);
    } else {
      qunsetenv("CUPS_SERVER");
    }
  }

  void realAgent_theQueuesOfThePrivateCupsInTheTable() {
    REQUIRE_TEST_ENVIRONMENT(host::test::testCupsRunning(), "CUPS");
    HostHarness h;
    h.delegate->configureWindow();

    QVERIFY(h.startAgentAndWaitReady());
    // Ready comes from the health poll, while the list has a request of its own that may still be
    // open, hence the second wait.
    QTRY_VERIFY_WITH_TIMEOUT(!h.delegate->monitor().printers().isEmpty(), 10000);

    QStringList shown = rows(h);
    // Sorted because the order in which the scheduler lists its queues is not what this case is
    // about.
    shown.sort();
    // The disabled queue and the refusing one say so after their names.
    QCOMPARE(shown,
             (QStringList{"Lumi.Dot+1", "Lumi_Held  ·  приостановлен", "Lumi_Label",
                          "Lumi_Raw  ·  по умолчанию", "Lumi_Rejecting  ·  не принимает задания"}));
    QVERIFY(label(*h.delegate, "emptyPrintersLabel")->isHidden());
    const QStringList results = h.messagesStartingWith(QStringLiteral("printers_result "));
    // One line with count=5 for the five queues, the paused and the rejecting one included.
    QCOMPARE(results.size(), 1);
    QVERIFY2(results[0].startsWith(
                 QStringLiteral("printers_result http=200 error=none:0 valid=true count=5 ")),
             qPrintable(results[0]));
  }

  void realAgent_cupsDown_theAgentsMessageInThePrintersArea() {
    // Set before the agent starts, because the agent inherits it. The path names a socket that
    // nothing serves, so the scheduler looks down to the agent, even where the test environment
    // runs one.
    qputenv("CUPS_SERVER", QFile::encodeName(QDir::tempPath() + "/no-cups-here/cups.sock"));
    HostHarness h;
    h.delegate->configureWindow();

    QVERIFY(h.startAgentAndWaitReady());
    // Not refreshing is also true before the first request goes out; only together with a result
    // line does it mean that a poll has ended.
    QTRY_VERIFY_WITH_TIMEOUT(
        !h.delegate->monitor().isRefreshingPrinters() &&
            !h.messagesStartingWith(QStringLiteral("printers_result ")).isEmpty(),
        10000);

    // The agent's own explanation is shown even though it came with a status 500: the answer's
    // body is read, and error=none:0 below shows that it was not taken for a transport failure.
    QCOMPARE(label(*h.delegate, "emptyPrintersLabel")->text(),
             QStringLiteral("Служба печати CUPS не запущена"));
    QVERIFY(!label(*h.delegate, "emptyPrintersLabel")->isHidden());
    QVERIFY2(h.messagesStartingWith(QStringLiteral("printers_result "))
                 .first()
                 .startsWith(QStringLiteral("printers_result http=500 error=none:0 valid=false ")),
             qPrintable(h.messagesStartingWith(QStringLiteral("printers_result ")).first()));
  }

  void agentsMessage_goneWithTheNextGoodAnswer() {
    HostHarness h(HostHarness::standinAgentPath());
    h.delegate->configureWindow();
    const QString file =
        h.writeFile(QStringLiteral("printers"),
                    "503\n{\"ok\":false,\"code\":\"print_failed\",\"error\":\"CUPS не отвечает\"}");
    // In this mode the first line of the file is the status and the rest the body, so rewriting
    // the file changes both without a new start.
    h.useStandin(QStringLiteral("reply:") + file);
    h.delegate->startBundledHelper();
    QVERIFY(h.waitForStandinListening());
    pollPrinters(h);
    QCOMPARE(label(*h.delegate, "emptyPrintersLabel")->text(), QStringLiteral("CUPS не отвечает"));
    h.writeFile(QStringLiteral("printers"), "200\n{\"ok\":true,\"printers\":[]}");

    pollPrinters(h);

    // The good answer has no printers either, so the label stays visible; only its text goes back
    // from the agent's error to the usual hint.
    QCOMPARE(label(*h.delegate, "emptyPrintersLabel")->text(),
             QStringLiteral("Принтеры не подключены. Подпись работает без принтера."));
    QVERIFY(!label(*h.delegate, "emptyPrintersLabel")->isHidden());
  }

  // The steps build on one another: each bad answer is checked against the rows that the first
  // good one left.
  void answersInTurn_goodOnesReplaceTheListOthersLeaveIt() {
    HostHarness h(HostHarness::standinAgentPath());
    h.delegate->configureWindow();
    // The second entry has a null makeAndModel and no dpi and is still accepted, so neither is
    // required, unlike isDefault further down.
    const QString file = h.writeFile(
        QStringLiteral("printers"),
        R"({"ok":true,"printers":[{"name":"Label","isDefault":true,"makeAndModel":"TSC","dpi":203},)"
        R"({"name":"Office","isDefault":false,"makeAndModel":null}]})");
    h.useStandin(QStringLiteral("body:200:") + file);
    h.delegate->startBundledHelper();
    QVERIFY(h.waitForStandinListening());
    const QStringList two{QStringLiteral("Label  ·  по умолчанию"), QStringLiteral("Office")};

    // A good answer, then the same again: the table, and one log line.
    pollPrinters(h);
    pollPrinters(h);
    QCOMPARE(rows(h), two);
    QVERIFY(label(*h.delegate, "emptyPrintersLabel")->isHidden());
    // The second poll had the same result as the first, so it added no line.
    QCOMPARE(h.messagesStartingWith(QStringLiteral("printers_result ")).size(), 1);

    // An entry without isDefault spoils the whole answer; the table keeps its rows.
    h.writeFile(QStringLiteral("printers"), R"({"ok":true,"printers":[{"name":"New"}]})");
    pollPrinters(h);
    // The answer is taken whole or not at all: the entry "New" is neither shown nor counted, hence
    // count=0.
    QCOMPARE(rows(h), two);
    QVERIFY(h.messagesStartingWith(QStringLiteral("printers_result "))
                .last()
                .startsWith(QStringLiteral(
                    "printers_result http=200 error=none:0 valid=false count=0 request_s=")));

    // ok false: decoded, counted, not shown.
    h.writeFile(QStringLiteral("printers"),
                R"({"ok":false,"printers":[{"name":"New","isDefault":false}]})");
    // Here the entry is complete, so count=1, yet ok false makes the answer invalid and "New"
    // stays out of the table.
    pollPrinters(h);
    QCOMPARE(rows(h), two);
    QVERIFY(h.messagesStartingWith(QStringLiteral("printers_result "))
                .last()
                .startsWith(
                    QStringLiteral("printers_result http=200 error=none:0 valid=false count=1 ")));

    // Garbage: the same.
    h.writeFile(QStringLiteral("printers"), "<html>");
    pollPrinters(h);
    QCOMPARE(rows(h), two);

    // An empty list empties the table and shows the label.
    h.writeFile(QStringLiteral("printers"), R"({"ok":true,"printers":[]})");
    pollPrinters(h);
    // An empty list in a valid answer is news, not a failure, so here the rows do go.
    QCOMPARE(rows(h), QStringList());
    QVERIFY(!label(*h.delegate, "emptyPrintersLabel")->isHidden());
    // Six polls leave five lines: one for the two equal good answers, then one each for the
    // missing isDefault, ok false, the garbage and the empty list.
    QCOMPARE(h.messagesStartingWith(QStringLiteral("printers_result ")).size(), 5);
  }

  void statusAnswer_anAnswerWithItsBodyAndTheListKept_data() { host::test::addErrorStatusRows(); }
  void statusAnswer_anAnswerWithItsBodyAndTheListKept() {
    QFETCH(int, status);
    HostHarness h(HostHarness::standinAgentPath());
    h.delegate->configureWindow();
    // The row is put into the window directly, so no earlier poll is needed and the log holds the
    // result of this one alone.
    h.delegate->window().showPrinters({{QStringLiteral("Shown"), false}});
    const QString file = h.writeFile(QStringLiteral("printers"),
                                     R"({"ok":true,"printers":[{"name":"New","isDefault":true}]})");
    h.useStandin(QStringLiteral("body:%1:%2").arg(status).arg(file));
    h.delegate->startBundledHelper();
    QVERIFY(h.waitForStandinListening());

    pollPrinters(h);

    // The body was read (it decodes), yet only a 200 replaces the list.
    const QStringList results = h.messagesStartingWith(QStringLiteral("printers_result "));
    QCOMPARE(results.size(), 1);
    // valid=true and count=1 prove that "New" was decoded; the status is all that keeps it from
    // replacing "Shown".
    QVERIFY2(
        results[0].startsWith(
            QStringLiteral("printers_result http=%1 error=none:0 valid=true count=1 ").arg(status)),
        qPrintable(results[0]));
    QCOMPARE(rows(h), QStringList{QStringLiteral("Shown")});
  }

  void secondCallWhileInFlight_noSecondRequest() {
    HostHarness h(HostHarness::standinAgentPath());
    const QString file = h.writeFile(QStringLiteral("printers"), R"({"ok":true,"printers":[]})");
    h.useStandin(QStringLiteral("body:200:") + file);
    h.delegate->startBundledHelper();
    QVERIFY(h.waitForStandinListening());

    // Both calls are made before the event loop runs again, so the first request is still open at
    // the second call, which is dropped.
    h.delegate->refreshPrinters();
    h.delegate->refreshPrinters();
    QTRY_VERIFY(!h.delegate->monitor().isRefreshingPrinters());
    // Gives a wrongly sent second request time to reach the record.
    QTest::qWait(200);

    // The filter matches requests of every kind, so the list also shows that a printer poll brings
    // no health request with it.
    QCOMPARE(h.standinRecord(QStringLiteral("request ")),
             QStringList{QStringLiteral("request GET /v1/printers HTTP/1.1")});
  }
};

QTEST_MAIN(PrinterPollingTest)
#include "printer_polling_test.moc"
