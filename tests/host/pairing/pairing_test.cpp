#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "host/app/application.h"
#include "host/app/single_instance.h"
#include "tests/host/support/host_harness.h"

using host::test::answerNextMessageBox;
using host::test::HostHarness;
using host::test::SeenBox;

// Pairing links against a stand-in agent: when the preview is asked for, what the dialog
// shows, what each answer sends, and that there is only ever one pairing.
class PairingTest : public QObject {
  Q_OBJECT

  static QString token(QChar c) { return QString(62, c) + QStringLiteral("_-"); }
  // The same 64-character token goes into the link and into tokenBody(), so a recorded body can be
  // traced to the link that caused it.
  static QList<QUrl> link(const QString& t) {
    return {QUrl(QStringLiteral("ostrivel://connect?pairingToken=") + t)};
  }
  // The first line is the HTTP status and the rest is the body, the form used for every answer
  // file here. With renewTrueApi false and renewSuz true, the dialog text gets a dash for the
  // first renewal and a tick for the second.
  static QByteArray previewAnswer() {
    return "200\n"
           R"({"organizationName":"ИП Сидоров","inn":"770123456789","environment":"sandbox",)"
           R"("certificateThumbprint":"0123456789ABCDEF0123456789ABCDEF01234567",)"
           R"("certificateSubject":"CN=Сидоров","certificateValidTo":"10/01/2026",)"
           R"("settings":{"autoSign":true,"renewTrueApi":false,"renewSuz":true,)"
           R"("autoPrepareFbs":false,"fiasId":null,"kpp":null}})";
  }
  // The whole recorded line, so comparing with it also shows that the body holds nothing besides
  // the token.
  static QString tokenBody(const QString& t) {
    return QStringLiteral(R"(body {"pairingToken":"%1"})").arg(t);
  }

  // The visible pairing dialog, if any.
  static QMessageBox* confirmation() {
    // Visibility is checked because a closed box can remain a top-level widget until it is
    // deleted.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == QLatin1String("pairingConfirmation") && widget->isVisible()) {
        return qobject_cast<QMessageBox*>(widget);
      }
    }
    return nullptr;
  }

  // Sends a preview request on its own (failure text "failure text") that must fail; its error.
  static std::optional<QString> previewRefusal(HostHarness& h, const QString& t) {
    std::optional<QString> error;
    bool done = false;
    bool withBody = false;
    // Calls the request directly, without openURLs, so neither the dialog nor an alert gets in the
    // way. The answer arrives through the event loop, which the wait below keeps running.
    h.delegate->pairingRequest("/v1/app/pairing-preview", t, QStringLiteral("failure text"),
                               [&](std::optional<QByteArray> body, std::optional<QString> e) {
                                 withBody = body.has_value();
                                 error = std::move(e);
                                 done = true;
                               });
    // An empty result stands for no answer within 10 seconds or for a request that succeeded.
    // Callers compare with a text, so either one fails their test.
    if (!QTest::qWaitFor([&] { return done; }, 10000) || withBody) return std::nullopt;
    return error;
  }

  // A ready host whose agent answers the host-only routes with the file "answer".
  static void startReady(HostHarness& h, const QByteArray& answer = previewAnswer()) {
    // The file is written before the agent starts, so the first request already finds an answer. A
    // failed check in this helper returns only from the helper: the test is marked as failed but
    // its remaining lines still run.
    const QString file = h.writeFile(QStringLiteral("answer"), answer);
    h.useStandin(QStringLiteral("app:%1:%2").arg(h.delegate->appVersion(), file));
    h.delegate->configureWindow();
    QVERIFY(h.startAgentAndWaitReady());
  }

 private slots:
  // Qt Test calls this after each test and each table row, also after a failed one. A box left
  // open by a failure would otherwise be found by confirmation() or by the alert checks of the
  // next test.
  void cleanup() {
    HostHarness::cleanupStandin();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<QMessageBox*>(widget)) widget->deleteLater();
    }
  }

  void linksWhileStarting_onlyTheLastUsedAfterTheFirstReadyPoll() {
    HostHarness h(HostHarness::standinAgentPath());
    const QString file = h.writeFile(QStringLiteral("answer"), previewAnswer());
    h.useStandin(QStringLiteral("app:%1:%2").arg(h.delegate->appVersion(), file));
    h.delegate->configureWindow();

    // The agent has not been started, so the links can only wait. There is room for one token: B
    // replaces A, and no pairing is in flight yet.
    h.delegate->openURLs(link(token('A')));
    h.delegate->openURLs(link(token('B')));
    QCOMPARE(h.delegate->pairing().pendingToken(), token('B'));
    QVERIFY(!h.delegate->pairing().inFlight());
    SeenBox seen;
    // Set up before the start, because the dialog may open while startAgentAndWaitReady is still
    // waiting. The time allowed therefore covers the agent's start too.
    answerNextMessageBox(QStringLiteral("Отмена"), &seen, 20000);
    QVERIFY(h.startAgentAndWaitReady());

    QTRY_VERIFY(!seen.text.isEmpty());
    QCOMPARE(h.standinRecord(QStringLiteral("request POST")),
             QStringList{QStringLiteral("request POST /v1/app/pairing-preview HTTP/1.1")});
    // One body, with B: the token of the first link never reaches the agent.
    QCOMPARE(h.standinRecord(QStringLiteral("body")), QStringList{tokenBody(token('B'))});
    QCOMPARE(h.standinRecord(QStringLiteral("app ")),
             QStringList{QStringLiteral("app secret=yes json=yes")});
    QCOMPARE(seen.text, QStringLiteral("Подключить Агент OSTRIVEL?"));
    QCOMPARE(seen.informativeText,
             QStringLiteral("ИП Сидоров\nИНН 770123456789 · Тестовый кабинет\n\nУКЭП …01234567\n"
                            "Действует до 10/01/2026\n\n✓ Автоподписание FBS\n— Продление ЧЗ\n"
                            "✓ Продление СУЗ"));
    QVERIFY(!h.delegate->pairing().pendingToken());
    QTRY_VERIFY(!h.delegate->pairing().inFlight());
    QVERIFY(h.delegate->window().dialog()->isVisible());
  }

  void dialog_windowModalWithConfirmFirstAndDefault() {
    HostHarness h(HostHarness::standinAgentPath());
    startReady(h);

    h.delegate->openURLs(link(token('C')));

    QTRY_VERIFY(confirmation());
    QMessageBox* box = confirmation();
    QCOMPARE(box->parentWidget(), h.delegate->window().dialog());
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->buttons().size(), 2);
    // Other tests confirm by pressing the button at index 0, so they depend on this order.
    QCOMPARE(box->buttons().at(0)->text(), QStringLiteral("Подключить и подтвердить УКЭП"));
    QCOMPARE(box->buttons().at(1)->text(), QStringLiteral("Отмена"));
    QCOMPARE(box->defaultButton(), box->buttons().at(0));
    QCOMPARE(box->escapeButton(), box->buttons().at(1));
    // QMessageBox has no getter for this label, so it is found by the object name Qt gives it.
    // Plain text matters because the names shown come from the agent's answer and must not be
    // rendered as markup.
    auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    QVERIFY(informative);
    QCOMPARE(informative->textFormat(), Qt::PlainText);
    // Escape presses the escape button, which is the cancel button, so the preview stays the only
    // request.
    QTest::keyClick(box, Qt::Key_Escape);
    QTRY_VERIFY(!h.delegate->pairing().inFlight());
    QCOMPARE(h.standinRecord(QStringLiteral("request POST")).size(), 1);
  }

  void cancel_sendsNothingAndTheNextLinkStartsAgain() {
    HostHarness h(HostHarness::standinAgentPath());
    startReady(h);

    answerNextMessageBox(QStringLiteral("Отмена"));
    h.delegate->openURLs(link(token('D')));
    // inFlight() can also be false before a pairing has begun, as with a link that is still
    // pending. Waiting for the request count as well makes sure that this one has started and
    // ended.
    QTRY_VERIFY(h.delegate->pairing().inFlight() == false &&
                h.standinRecord(QStringLiteral("request POST")).size() == 1);
    answerNextMessageBox(QStringLiteral("Отмена"));
    h.delegate->openURLs(link(token('E')));
    QTRY_VERIFY(!h.delegate->pairing().inFlight() &&
                h.standinRecord(QStringLiteral("request POST")).size() == 2);
    // Leaves time for a stray confirmation request to arrive; without the pause, its absence would
    // prove little.
    QTest::qWait(300);

    QCOMPARE(h.standinRecord(QStringLiteral("request POST")),
             QStringList(2, QStringLiteral("request POST /v1/app/pairing-preview HTTP/1.1")));
    QCOMPARE(h.standinRecord(QStringLiteral("body")),
             (QStringList{tokenBody(token('D')), tokenBody(token('E'))}));
  }

  void confirm_sendsTheSameTokenThenAHealthCheckAndNoAlert() {
    HostHarness h(HostHarness::standinAgentPath());
    startReady(h);
    h.delegate->openURLs(link(token('F')));
    QTRY_VERIFY(confirmation());
    // Taken before the click, so the checks the host made while becoming ready do not count as the
    // one after the confirmation.
    const int healthBefore = h.standinRecord(QStringLiteral("request GET /v1/health")).size();

    confirmation()->buttons().at(0)->click();

    QTRY_VERIFY(h.standinRecord(QStringLiteral("request POST")).size() == 2);
    QTRY_VERIFY(!h.delegate->pairing().inFlight());
    QCOMPARE(h.standinRecord(QStringLiteral("request POST")).last(),
             QStringLiteral("request POST /v1/app/pairing-confirm HTTP/1.1"));
    // Preview and confirmation carry the same body: the agent gets the token again and nothing
    // from the dialog.
    QCOMPARE(h.standinRecord(QStringLiteral("body")), QStringList(2, tokenBody(token('F'))));
    QCOMPARE(h.standinRecord(QStringLiteral("app ")),
             QStringList(2, QStringLiteral("app secret=yes json=yes")));
    // The health check right after the confirmation.
    QTRY_VERIFY(h.standinRecord(QStringLiteral("request GET /v1/health")).size() > healthBefore);
    QVERIFY(!confirmation());
    // An alert would open a little later than the answer, so the search for visible boxes waits
    // for it first.
    QTest::qWait(200);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      QVERIFY(!(qobject_cast<QMessageBox*>(widget) && widget->isVisible()));
    }
  }

  void linkWhileTheDialogIsOpen_dropped() {
    HostHarness h(HostHarness::standinAgentPath());
    startReady(h);
    h.delegate->openURLs(link(token('G')));
    QTRY_VERIFY(confirmation());

    h.delegate->openURLs(link(token('H')));
    // A poll that finds the agent ready is what starts a waiting link. Polling here shows that H
    // was dropped and not merely kept for later.
    h.pollOnce();

    QVERIFY(!h.delegate->pairing().pendingToken());
    QCOMPARE(h.standinRecord(QStringLiteral("request POST")).size(), 1);
    answerNextMessageBox(QStringLiteral("Отмена"));
    QTRY_VERIFY(!h.delegate->pairing().inFlight());
    QVERIFY(!h.delegate->pairing().pendingToken());
  }

  void previewFails_alertAndThePairingEnds_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("message");
    const QString failure = QStringLiteral(
        "Не удалось подтвердить подключение. Повторите «Открыть Агент OSTRIVEL» в кабинете.");
    QTest::newRow("agent's error text")
        << QByteArray(R"(409
{"ok":false,"code":"invalid_pairing","error":"Агент уже привязан. Измените его функции в подключённом кабинете"})")
        << "Агент уже привязан. Измените его функции в подключённом кабинете";
    // An error that is a number counts as no text, so the host falls back on its own message, as
    // it does for a body that is not JSON.
    QTest::newRow("error not text") << QByteArray("409\n{\"ok\":false,\"error\":5}") << failure;
    QTest::newRow("not JSON") << QByteArray("502\n<html>Bad Gateway</html>") << failure;
    // A success status with an unusable body gets a message of its own, different from the one for
    // a refusal. The next row reaches it by renaming the settings key in an otherwise good
    // preview.
    QTest::newRow("200 without a body") << QByteArray("200\n") << "Запрос подключения повреждён.";
    QTest::newRow("preview without settings")
        << QByteArray(previewAnswer()).replace("\"settings\"", "\"options\"")
        << "Запрос подключения повреждён.";
    QTest::newRow("markup in the agent's text")
        << QByteArray("409\n{\"error\":\"<a href='x'>нажмите</a>\"}") << "<a href='x'>нажмите</a>";
  }
  void previewFails_alertAndThePairingEnds() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, message);
    HostHarness h(HostHarness::standinAgentPath());
    startReady(h, answer);
    SeenBox seen;
    // Must come before the link: the alert runs its own event loop and would hold up this test
    // until somebody closed it.
    answerNextMessageBox(QStringLiteral("Понятно"), &seen);

    h.delegate->openURLs(link(token('I')));

    QTRY_VERIFY(!seen.text.isEmpty());
    QCOMPARE(seen.text, QStringLiteral("Подключение агента"));
    QCOMPARE(seen.informativeText, message);
    QVERIFY(seen.plainText);
    QTRY_VERIFY(!h.delegate->pairing().inFlight());
    QCOMPARE(h.standinRecord(QStringLiteral("request POST")).size(), 1);
    QVERIFY(!confirmation());
  }

  void linksWhileTheFailureAlertIsOpen_theLastOneStartsAPairingWhenItCloses() {
    HostHarness h(HostHarness::standinAgentPath());
    startReady(h, "409\n{\"ok\":false,\"error\":\"Подключение истекло\"}");
    // While the alert is open (its own event loop runs): two links, then the alert is closed.
    bool linksHanded = false;
    std::optional<QString> pendingWhileOpen;
    auto* whileOpen = new QTimer(this);
    // Runs inside the alert's event loop, the one place where links can be handed over while the
    // alert is open. Ticks that do not find the alert change nothing.
    connect(whileOpen, &QTimer::timeout, this, [&, whileOpen] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || !box->isVisible() || box->text() != QStringLiteral("Подключение агента")) {
          continue;
        }
        // Stopped before anything else, so that a further tick cannot hand over the links a second
        // time.
        whileOpen->stop();
        // Replaces the refusal that R received, so the pairing started after the alert gets a good
        // preview and can open the dialog.
        h.writeFile(QStringLiteral("answer"), previewAnswer());
        h.delegate->openURLs(link(token('S')));
        h.delegate->openURLs(link(token('T')));
        pendingWhileOpen = h.delegate->pairing().pendingToken();
        linksHanded = true;
        box->buttons().first()->click();
        return;
      }
    });
    whileOpen->start(10);

    h.delegate->openURLs(link(token('R')));

    QTRY_VERIFY(linksHanded);
    // Unlike a link that arrives while the dialog is open, one that arrives during the failure
    // alert is kept. T replaces S, and S never appears in the recorded bodies.
    QCOMPARE(pendingWhileOpen, token('T'));
    QTRY_VERIFY(confirmation());
    QCOMPARE(h.standinRecord(QStringLiteral("body")),
             (QStringList{tokenBody(token('R')), tokenBody(token('T'))}));
    QVERIFY(!h.delegate->pairing().pendingToken());
    answerNextMessageBox(QStringLiteral("Отмена"));
    QTRY_VERIFY(!h.delegate->pairing().inFlight());
    QCOMPARE(h.standinRecord(QStringLiteral("request POST")).size(), 2);
  }

  void confirmationFails_alertWithTheAgentsTextThenAHealthCheck() {
    HostHarness h(HostHarness::standinAgentPath());
    startReady(h);
    h.delegate->openURLs(link(token('J')));
    QTRY_VERIFY(confirmation());
    // The preview has been answered by now, as the dialog is open, so this refusal can only meet
    // the confirmation.
    h.writeFile(QStringLiteral("answer"),
                "409\n{\"ok\":false,\"code\":\"server_error\",\"error\":\"Кабинет временно "
                "недоступен\"}");
    const int healthBefore = h.standinRecord(QStringLiteral("request GET /v1/health")).size();
    SeenBox seen;

    answerNextMessageBox(QString(), &seen);  // the alert, once the dialog is answered
    confirmation()->buttons().at(0)->click();

    QTRY_VERIFY(!seen.text.isEmpty());
    QCOMPARE(seen.text, QStringLiteral("Подключение агента"));
    QCOMPARE(seen.informativeText, QStringLiteral("Кабинет временно недоступен"));
    QTRY_VERIFY(!h.delegate->pairing().inFlight());
    // A failed confirmation is followed by a health check as well, just like a successful one.
    QTRY_VERIFY(h.standinRecord(QStringLiteral("request GET /v1/health")).size() > healthBefore);
    QCOMPARE(h.standinRecord(QStringLiteral("request POST")).last(),
             QStringLiteral("request POST /v1/app/pairing-confirm HTTP/1.1"));
  }

  void refusalWithAnyStatus_theAgentsText_data() { host::test::addErrorStatusRows(); }
  void refusalWithAnyStatus_theAgentsText() {
    QFETCH(int, status);
    HostHarness h(HostHarness::standinAgentPath());
    // The status fills both places marked %1, the answer's first line and the error text. With
    // 404, the agent would answer 404 and the expected message would end in 404, so a text from
    // another row cannot pass.
    startReady(h, QStringLiteral(R"(%1
{"ok":false,"code":"invalid_request","error":"Текст агента для %1"})")
                      .arg(status)
                      .toUtf8());

    const std::optional<QString> error = previewRefusal(h, token('Q'));

    QCOMPARE(error, QStringLiteral("Текст агента для %1").arg(status));
  }

  void redirectingAgent_failureMessageAndNothingFollowed() {
    HostHarness h(HostHarness::standinAgentPath());
    h.useStandin(QStringLiteral("redirect"));
    h.delegate->startBundledHelper();
    QVERIFY(h.waitForStandinListening());

    const std::optional<QString> error = previewRefusal(h, token('K'));
    h.pollOnce();
    QTest::qWait(300);

    // A redirect carries no error text from the agent, so the caller's own failure text comes
    // back.
    QCOMPARE(error, QStringLiteral("failure text"));
    // One preview and one health check, each sent once. A redirect that was followed to this agent
    // would add a request, and the pause above gives it time to show up.
    QCOMPARE(h.standinRecord(QStringLiteral("request ")),
             (QStringList{QStringLiteral("request POST /v1/app/pairing-preview HTTP/1.1"),
                          QStringLiteral("request GET /v1/health HTTP/1.1")}));
    QVERIFY(!h.delegate->monitor().isReady());
    QVERIFY2(h.messagesStartingWith(QStringLiteral("health_result http=302 error=none:0 "
                                                   "valid=false version=none "))
                     .size() == 1,
             qPrintable(h.hostMessages().join(QLatin1Char('\n'))));
  }

  void linkStorm_everyHandOffTakenOnePairingAndTheHostResponsive() {
    HostHarness h(HostHarness::standinAgentPath());
    startReady(h);
    host::SingleInstance running(h.instanceSocketPath());
    QVERIFY(running.claim({}));
    // A plain int is enough: the slot has the delegate as its context and runs in the delegate's
    // thread, the one that also reads the count. becameHost is atomic because the four starters
    // raise it.
    int received = 0;
    connect(&running, &host::SingleInstance::argumentsReceived, h.delegate.get(),
            [&](const QStringList& arguments) {
              ++received;
              host::deliverHandedArguments(*h.delegate, arguments);
            });
    std::atomic<int> becameHost{0};

    // 1000 second starts from four threads, each a link of its own (and a few broken ones).
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> starters;
    for (int t = 0; t < 4; ++t) {
      starters.emplace_back([&, t] {
        for (int i = 0; i < 250; ++i) {
          // The indexes 7, 57, 107, 157 and 207 give a token that is too short, 20 links over the
          // four threads. The others are numbers padded with zeros to 64 digits: thread 2 at index
          // 13 gives 2013. As the index stays below 1000, no two threads share a token.
          const QString argument =
              i % 50 == 7 ? QStringLiteral("ostrivel://connect?pairingToken=short")
                          : link(QStringLiteral("%1").arg(t * 1000 + i, 64, 10, QLatin1Char('0')))
                                .first()
                                .toString();
          host::SingleInstance second(h.instanceSocketPath());
          // claim() returns true only for an instance that becomes the host. Here each one has to
          // find the running host and hand its argument over.
          if (second.claim({argument})) ++becameHost;
        }
      });
    }
    // This wait keeps the event loop going that takes in the hand-offs, broken links included.
    // Joining the threads first would block it while they are still sending.
    QTRY_VERIFY_WITH_TIMEOUT(received == 1000, 60000);
    for (auto& starter : starters) starter.join();
    const qint64 stormMs = clock.elapsed();
    h.pollOnce();

    QCOMPARE(becameHost.load(), 0);
    // Second starts that find a running host do not queue up behind one another.
    QVERIFY2(stormMs < 10000, qPrintable(QString::number(stormMs)));
    QVERIFY(h.delegate->monitor().isReady());
    QTRY_VERIFY(confirmation());
    // Of the 980 well-formed links a single one led to a preview. The rest were dropped, so none
    // is pending and cancelling below starts no further pairing.
    QCOMPARE(h.standinRecord(QStringLiteral("request POST")).size(), 1);
    QVERIFY(h.delegate->pairing().inFlight());
    QVERIFY(!h.delegate->pairing().pendingToken());
    answerNextMessageBox(QStringLiteral("Отмена"));
    QTRY_VERIFY(!h.delegate->pairing().inFlight());
    QCOMPARE(h.standinRecord(QStringLiteral("request POST")).size(), 1);
  }

  void wakeDuringAPairing_checkSentAndStillOnePairing() {
    HostHarness h(HostHarness::standinAgentPath());
    startReady(h);
    h.delegate->openURLs(link(token('L')));
    QTRY_VERIFY(confirmation());
    // The resume request is answered from the same file as the pairing routes. The open dialog
    // already has its preview, so changing the file does not affect it.
    h.writeFile(QStringLiteral("answer"), "200\n{\"code\":\"checking_connection\"}");

    h.delegate->resumeAfterSleep();

    QVERIFY(h.waitForMessage(QStringLiteral("wake_check_requested")) >= 0);
    QCOMPARE(h.standinRecord(QStringLiteral("request POST")),
             (QStringList{QStringLiteral("request POST /v1/app/pairing-preview HTTP/1.1"),
                          QStringLiteral("request POST /v1/app/resume HTTP/1.1")}));
    // The wake check is a request of its own and leaves the pairing alone: the dialog stays open
    // and still waits for its answer.
    QVERIFY(confirmation());
    QVERIFY(h.delegate->pairing().inFlight());
    answerNextMessageBox(QStringLiteral("Отмена"));
    QTRY_VERIFY(!h.delegate->pairing().inFlight());
  }
};

// The tests open real widgets, so they need the QApplication this macro creates.
QTEST_MAIN(PairingTest)
#include "pairing_test.moc"
