#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTest>
#include <QTextDocument>

#include "host/ui/status_color.h"
#include "tests/host/support/host_harness.h"

using host::Printer;
using host::StatusColor;
using host::test::button;
using host::test::HostHarness;
using host::test::label;

// The status window, the tray menu and the one way status reaches both.
class WindowTest : public QObject {
  Q_OBJECT

  // The text a Qt tool tip shows for `tip`: it reads markup when the text looks like it.
  static QString shownAsToolTip(const QString& tip) {
    QTextDocument document;
    if (Qt::mightBeRichText(tip)) {
      document.setHtml(tip);
    } else {
      document.setPlainText(tip);
    }
    return document.toPlainText();
  }

  static QStringList rows(const HostHarness& h) {
    QStringList texts;
    auto* model = host::test::widget<QTableView>(*h.delegate, "printersTable")->model();
    for (int r = 0; r < model->rowCount(); ++r) texts << model->index(r, 0).data().toString();
    return texts;
  }

 private slots:
  void init() { qputenv("STANDIN_MODE", "sleep"); }
  void cleanup() { qunsetenv("STANDIN_MODE"); }

  void configuredWindow_initialTextsAndStates() {
    HostHarness h;
    h.delegate->configureWindow();
    auto& d = *h.delegate;
    const QString version = d.appVersion();
    QDialog* window = d.window().dialog();

    QCOMPARE(window->windowTitle(), QStringLiteral("Агент OSTRIVEL ") + version);
    QCOMPARE(window->size(), QSize(620, 780));
    const struct {
      QString actual;
      QString expected;
    } texts[] = {
        {label(d, "statusDot")->text(), QStringLiteral("●")},
        {label(d, "statusTitle")->text(), QStringLiteral("Служба запускается…")},
        {label(d, "statusDetails")->text(),
         QStringLiteral("Проверяем локальное подключение и очередь печати.")},
        {label(d, "signingDetails")->text(),
         QStringLiteral("Подпись: подключите агент в разделе «Интеграции» кабинета.")},
        {button(d, "signingButton")->text(), QStringLiteral("Настроить в кабинете")},
        {button(d, "refreshButton")->text(), QStringLiteral("Обновить")},
        {label(d, "emptyPrintersLabel")->text(),
         QStringLiteral("Принтеры не подключены. Подпись работает без принтера.")},
        {host::test::widget<QCheckBox>(d, "loginItemButton")->text(),
         QStringLiteral("Запускать автоматически после входа в систему")},
        {label(d, "updateLabel")->text(), QStringLiteral("Проверяем наличие обновления…")},
        {button(d, "updateButton")->text(), QStringLiteral("Проверить обновления")},
        {window->findChild<QLabel*>(QStringLiteral("footer"))->text(),
         QStringLiteral("Окно можно закрыть — программа останется в области уведомлений. "
                        "Версия %1, Linux x86-64.")
             .arg(version)},
    };
    for (const auto& [actual, expected] : texts) QCOMPARE(actual, expected);
    QVERIFY(!button(d, "signingButton")->isEnabled());
    QVERIFY(button(d, "refreshButton")->isEnabled());
    QVERIFY(button(d, "updateButton")->isEnabled());
    QVERIFY(!label(d, "emptyPrintersLabel")->isHidden());
    QCOMPARE(host::test::widget<QTableView>(d, "printersTable")->model()->rowCount(), 0);
    QVERIFY(window->findChild<QLabel*>(QStringLiteral("footer"))->text().contains(version));
  }

  void menu_itemsInOrder() {
    HostHarness h(HostHarness::standinAgentPath());
    h.delegate->applicationDidFinishLaunching();

    QStringList titles;
    for (QAction* action : h.delegate->tray().icon()->contextMenu()->actions()) {
      titles << (action->isSeparator() ? QStringLiteral("---") : action->text());
    }
    QCOMPARE(titles,
             (QStringList{QStringLiteral("Открыть «Агент OSTRIVEL»"),
                          QStringLiteral("Проверяем службу…"), QStringLiteral("---"),
                          QStringLiteral("Открыть кабинет"), QStringLiteral("Показать журнал"),
                          QStringLiteral("---"), QStringLiteral("Завершить программу")}));
    QVERIFY(!h.delegate->tray().statusLine()->isEnabled());
    QCOMPARE(h.delegate->tray().icon()->contextMenu()->actions().last()->shortcut(),
             QKeySequence(QKeySequence::Quit));
  }

  void updateStatus_changesDotCardMenuAndTrayInOneStep_data() {
    QTest::addColumn<bool>("ready");
    QTest::addColumn<StatusColor>("color");
    QTest::addColumn<QString>("title");
    QTest::newRow("red") << false << StatusColor::red
                         << QStringLiteral("Служба печати отсутствует");
    QTest::newRow("green") << true << StatusColor::green << QStringLiteral("Агент работает");
    QTest::newRow("orange") << false << StatusColor::orange
                            << QStringLiteral("Служба запускается…");
  }
  void updateStatus_changesDotCardMenuAndTrayInOneStep() {
    QFETCH(bool, ready);
    QFETCH(StatusColor, color);
    QFETCH(QString, title);
    HostHarness h(HostHarness::standinAgentPath());
    h.delegate->applicationDidFinishLaunching();
    const qint64 iconBefore = h.delegate->tray().icon()->icon().cacheKey();

    h.delegate->updateStatus({ready, color, title, QStringLiteral("подробности")});

    auto& d = *h.delegate;
    QVERIFY(label(d, "statusDot")->styleSheet().contains(host::statusColorValue(color).name()));
    QCOMPARE(label(d, "statusTitle")->text(), title);
    QCOMPARE(label(d, "statusDetails")->text(), QStringLiteral("подробности"));
    QCOMPARE(d.tray().statusLine()->text(), title);
    QCOMPARE(d.tray().icon()->toolTip(), QStringLiteral("Агент OSTRIVEL\n") + title);
    QVERIFY(d.tray().icon()->icon().cacheKey() != iconBefore);
    const QImage icon = d.tray().icon()->icon().pixmap(32, 32).toImage();
    QCOMPARE(icon.pixelColor(16, 14).rgb(), host::statusColorValue(color).rgb());
  }

  void printersTable_rows_data() {
    QTest::addColumn<QList<Printer>>("printers");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty") << QList<Printer>{} << QStringList{};
    QTest::newRow("one default") << QList<Printer>{{QStringLiteral("P"), true}}
                                 << QStringList{QStringLiteral("P  ·  по умолчанию")};
    QTest::newRow("none default") << QList<Printer>{{QStringLiteral("Zebra"), false},
                                                    {QStringLiteral("TSC"), false}}
                                  << QStringList{QStringLiteral("Zebra"), QStringLiteral("TSC")};
    QTest::newRow("queue trouble")
        << QList<Printer>{{QStringLiteral("P"), true, QStringLiteral("stopped"), false},
                          {QStringLiteral("Q"), false, QStringLiteral("idle"), true}}
        << QStringList{
               QStringLiteral("P  ·  приостановлен  ·  не принимает задания  ·  по умолчанию"),
               QStringLiteral("Q")};
  }
  void printersTable_rows() {
    QFETCH(QList<Printer>, printers);
    QFETCH(QStringList, expected);
    HostHarness h;
    h.delegate->configureWindow();

    h.delegate->window().showPrinters(printers);

    QCOMPARE(rows(h), expected);
    QCOMPARE(label(*h.delegate, "emptyPrintersLabel")->isHidden(), !printers.isEmpty());
  }

  void agentTextsWithMarkup_shownAsTheyAreInTooltipsAndMenu() {
    HostHarness h(HostHarness::standinAgentPath());
    h.delegate->applicationDidFinishLaunching();
    // Whoever answers on the port with a version that is no version gets none of it shown.
    const auto foreign = h.startForeignStandin(QStringLiteral("health:<b>0.1</b>&x"));
    h.pollOnce();
    QCOMPARE(label(*h.delegate, "statusTitle")->text(),
             QStringLiteral("Порт %1 занят другой программой").arg(h.port()));
    QVERIFY(!h.delegate->tray().icon()->toolTip().contains(QLatin1String("<b>")));
    foreign->kill();
    foreign->waitForFinished(5000);

    const QString title = QStringLiteral("Служба <b>0.1</b>&x");
    h.delegate->updateStatus({false, StatusColor::orange, title, QStringLiteral("<i>x</i>")});
    h.delegate->window().showPrinters({{QStringLiteral("<b>Zebra</b> <a href='x'>1</a>"), true}});

    QCOMPARE(label(*h.delegate, "statusTitle")->text(), title);
    QCOMPARE(shownAsToolTip(h.delegate->tray().icon()->toolTip()),
             QStringLiteral("Агент OSTRIVEL\n") + title);
    QCOMPARE(h.delegate->tray().statusLine()->iconText(), title);
    const QAbstractItemModel* model =
        host::test::widget<QTableView>(*h.delegate, "printersTable")->model();
    QCOMPARE(shownAsToolTip(model->index(0, 0).data(Qt::ToolTipRole).toString()),
             QStringLiteral("<b>Zebra</b> <a href='x'>1</a>  ·  по умолчанию"));
  }

  void returnKey_opensThePortal() {
    HostHarness h;
    h.delegate->configureWindow();
    h.delegate->showWindow();

    QTest::keyClick(h.delegate->window().dialog(), Qt::Key_Return);

    QCOMPARE(h.platform->opened, QList<QUrl>{h.delegate->constants().portalURL});
    QVERIFY(h.delegate->window().dialog()->isVisible());
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
