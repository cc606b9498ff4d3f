// The Qt shell's window, tray and dialogs as the core's presenter: what each of its calls shows,
// always as plain text. Built alone, without the rest of the host.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTest>
#include <QTextDocument>

#include "host/core/texts.h"
#include "host/qt/qt_presenter.h"
#include "host/qt/status_color.h"
#include "host/qt/status_window.h"
#include "host/qt/tray_menu.h"
#include "tests/host/support/host_harness.h"

using host::core::StatusView;
using host::core::Tint;

// Lets Tint travel in a QVariant, which addColumn() and QFETCH rely on for the tint column. The
// macro has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(Tint)

namespace {

// The window, the tray and the presenter over both, as the shell makes them.
struct Shown {
  host::TrayMenu tray;
  host::StatusWindow window{QStringLiteral("0.6.5"), QStringLiteral("Linux x86-64"),
                            host::core::Wording::freedesktop};
  // Last of the three, because it is bound to the window and the tray: they exist before it and
  // are destroyed after it.
  host::QtPresenter presenter{window, tray};

  Shown() {
    tray.build();
    window.build(tray.quitAction());
  }
  QDialog* dialog() const { return window.findChild<QDialog*>(); }
  template <class T>
  T* find(const char* name) const {
    // Searches the top-level widgets of the whole process, so with two Shown objects alive the
    // first match would win, whichever it belongs to. A name that is not found gives nullptr, and
    // the tests use the result directly, so the names here must match those in the window.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() != QLatin1String("statusWindow")) continue;
      if (T* found = widget->findChild<T*>(QLatin1String(name))) return found;
    }
    return nullptr;
  }
  QLabel* label(const char* name) const { return find<QLabel>(name); }
  QPushButton* button(const char* name) const { return find<QPushButton>(name); }
  QSystemTrayIcon* icon() const { return tray.findChild<QSystemTrayIcon*>(); }
  QStringList rows() const {
    QStringList texts;
    auto* model = find<QTableView>("printersTable")->model();
    for (int r = 0; r < model->rowCount(); ++r) texts << model->index(r, 0).data().toString();
    return texts;
  }
};

// The text a Qt tool tip shows for `tip`: it reads markup when the text looks like it.
QString shownAsToolTip(const QString& tip) {
  QTextDocument document;
  // Qt decides by the look of the text. Given <b>x</b> unescaped, this takes the HTML branch and
  // returns x, so comparing the result with the original text exposes markup that was interpreted.
  if (Qt::mightBeRichText(tip)) {
    document.setHtml(tip);
  } else {
    document.setPlainText(tip);
  }
  return document.toPlainText();
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void built_initialTextsAndStates() {
    // No presenter call follows: the texts below must be there from construction and build()
    // alone.
    Shown s;

    QCOMPARE(s.label("statusTitle")->window()->windowTitle(),
             QStringLiteral("Агент OSTRIVEL 0.6.5"));
    QCOMPARE(s.label("statusTitle")->window()->size(), QSize(620, 780));
    const struct {
      QString actual;
      QString expected;
    } texts[] = {
        {s.label("statusDot")->text(), QStringLiteral("●")},
        {s.label("statusTitle")->text(), QStringLiteral("Служба запускается…")},
        {s.label("statusDetails")->text(),
         QStringLiteral("Проверяем локальное подключение и очередь печати.")},
        {s.label("signingDetails")->text(),
         QStringLiteral("Подпись: подключите агент в разделе «Интеграции» кабинета.")},
        {s.button("signingButton")->text(), QStringLiteral("Настроить в кабинете")},
        {s.button("refreshButton")->text(), QStringLiteral("Обновить")},
        {s.label("emptyPrintersLabel")->text(),
         QStringLiteral("Принтеры не подключены. Подпись работает без принтера.")},
        {s.find<QCheckBox>("loginItemButton")->text(),
         QStringLiteral("Запускать автоматически после входа в систему")},
        {s.label("updateLabel")->text(), QStringLiteral("Проверяем наличие обновления…")},
        {s.button("updateButton")->text(), QStringLiteral("Проверить обновления")},
        {s.label("footer")->text(),
         QStringLiteral("Окно можно закрыть — программа останется в области уведомлений. "
                        "Версия 0.6.5, Linux x86-64.")},
    };
    for (const auto& [actual, expected] : texts) QCOMPARE(actual, expected);
    QVERIFY(!s.button("signingButton")->isEnabled());
    QVERIFY(s.button("refreshButton")->isEnabled());
    // isHidden() and not isVisible(): the window has not been shown, so isVisible() would be false
    // for each widget in it.
    QVERIFY(!s.label("emptyPrintersLabel")->isHidden());
    QCOMPARE(s.rows(), QStringList());
  }

  void menu_itemsInOrder() {
    Shown s;

    QStringList titles;
    for (QAction* action : s.icon()->contextMenu()->actions()) {
      titles << (action->isSeparator() ? QStringLiteral("---") : action->text());
    }

    QCOMPARE(titles,
             (QStringList{QStringLiteral("Открыть «Агент OSTRIVEL»"),
                          QStringLiteral("Проверяем службу…"), QStringLiteral("---"),
                          QStringLiteral("Открыть кабинет"), QStringLiteral("Показать журнал"),
                          QStringLiteral("---"), QStringLiteral("Завершить программу")}));
    // The second item is the status line, not a command. showStatus() later puts the current title
    // there.
    QVERIFY(!s.icon()->contextMenu()->actions().at(1)->isEnabled());
    QCOMPARE(s.icon()->contextMenu()->actions().last()->shortcut(),
             QKeySequence(QKeySequence::Quit));
  }

  void showStatus_dotCardMenuAndTrayInOneStep_data() {
    QTest::addColumn<Tint>("tint");
    QTest::addColumn<QString>("title");
    QTest::newRow("red") << Tint::red << QStringLiteral("Служба печати отсутствует");
    QTest::newRow("green") << Tint::green << QStringLiteral("Агент работает");
    QTest::newRow("orange") << Tint::orange << QStringLiteral("Служба запускается…");
  }
  void showStatus_dotCardMenuAndTrayInOneStep() {
    QFETCH(Tint, tint);
    QFETCH(QString, title);
    Shown s;
    // The orange row repeats the title the window starts with, yet the key must differ there too:
    // a new icon is expected even then.
    const qint64 iconBefore = s.icon()->icon().cacheKey();

    s.presenter.showStatus({tint == Tint::green, tint, title.toStdString(), "подробности"});

    QVERIFY(s.label("statusDot")->styleSheet().contains(host::statusColorValue(tint).name()));
    QCOMPARE(s.label("statusTitle")->text(), title);
    QCOMPARE(s.label("statusDetails")->text(), QStringLiteral("подробности"));
    QCOMPARE(s.icon()->contextMenu()->actions().at(1)->text(), title);
    QCOMPARE(s.icon()->toolTip(), QStringLiteral("Агент OSTRIVEL\n") + title);
    QVERIFY(s.icon()->icon().cacheKey() != iconBefore);
    const QImage icon = s.icon()->icon().pixmap(32, 32).toImage();
    // Compares the exact colour of one point in the 32 by 32 picture, so (16, 14) has to lie
    // inside the area filled with the tint, away from any blended edge.
    QCOMPARE(icon.pixelColor(16, 14).rgb(), host::statusColorValue(tint).rgb());
  }

  void printers_rowsOrTheEmptyTextAndANoteKeepsTheRows() {
    Shown s;

    s.presenter.showPrinters({"P  ·  по умолчанию", "Q"}, "пусто");
    // Each result is stored before the next call, because the following calls change the same
    // table and label.
    const QStringList shown = s.rows();
    const bool emptyHidden = s.label("emptyPrintersLabel")->isHidden();
    // A note reports trouble with printing and must leave the known rows alone; the next
    // showPrinters() replaces them.
    s.presenter.showPrintersNote("Служба печати CUPS не запущена");
    const QStringList afterTheNote = s.rows();
    s.presenter.showPrinters({}, "Принтеров нет");

    QCOMPARE(shown, (QStringList{QStringLiteral("P  ·  по умолчанию"), QStringLiteral("Q")}));
    QVERIFY(emptyHidden);
    QCOMPARE(afterTheNote, shown);
    QCOMPARE(s.rows(), QStringList());
    QVERIFY(!s.label("emptyPrintersLabel")->isHidden());
    QCOMPARE(s.label("emptyPrintersLabel")->text(), QStringLiteral("Принтеров нет"));
  }

  void textsWithMarkup_shownAsTheyAreEverywhere() {
    Shown s;
    // Tags and an ampersand together, since each place has its own way of reading them: labels and
    // tool tips may take the text as HTML, and a menu item takes & as the mark of a shortcut
    // letter.
    const QString title = QStringLiteral("Служба <b>0.1</b>&x");

    s.presenter.showStatus({false, Tint::orange, title.toStdString(), "<i>x</i>"});
    s.presenter.showPrinters({"<b>Zebra</b> <a href='x'>1</a>  ·  по умолчанию"}, "");
    s.presenter.showSigningLine("Подпись: ООО <b>Ромашка</b>");

    QCOMPARE(s.label("statusTitle")->text(), title);
    QCOMPARE(s.label("statusTitle")->textFormat(), Qt::PlainText);
    QCOMPARE(s.label("signingDetails")->textFormat(), Qt::PlainText);
    QCOMPARE(shownAsToolTip(s.icon()->toolTip()), QStringLiteral("Агент OSTRIVEL\n") + title);
    // iconText() drops the shortcut marks from the item's text: &&x comes back as &x, a single &x
    // as x. It equals the title only if the ampersand was doubled for the menu, which text() would
    // show as two.
    QCOMPARE(s.icon()->contextMenu()->actions().at(1)->iconText(), title);
    const QAbstractItemModel* model = s.find<QTableView>("printersTable")->model();
    QCOMPARE(shownAsToolTip(model->index(0, 0).data(Qt::ToolTipRole).toString()),
             QStringLiteral("<b>Zebra</b> <a href='x'>1</a>  ·  по умолчанию"));
  }

  void updateRowAndButtons_theirTintsTitlesAndStates() {
    Shown s;

    // This one value carries the label's text, its tint and the title of the update button.
    s.presenter.showUpdateRow(host::core::texts::updateDownloadFailed());
    s.presenter.showSigningButton({"Ожидаем разрешение…", false});
    s.presenter.showRefreshing(true);
    s.presenter.showLoginItem({false, false, "нельзя"});

    QCOMPARE(s.label("updateLabel")->text(), QStringLiteral("Не удалось скачать обновление."));
    QCOMPARE(s.label("updateLabel")->property("tint").toString(), QStringLiteral("red"));
    QCOMPARE(s.button("updateButton")->text(), QStringLiteral("Скачать обновление"));
    QCOMPARE(s.button("signingButton")->text(), QStringLiteral("Ожидаем разрешение…"));
    QVERIFY(!s.button("signingButton")->isEnabled());
    QVERIFY(!s.button("refreshButton")->isEnabled());
    QVERIFY(!s.find<QCheckBox>("loginItemButton")->isEnabled());
    QCOMPARE(s.find<QCheckBox>("loginItemButton")->toolTip(), QStringLiteral("нельзя"));
  }

  void alertAndConfirmation_plainTextsAndTheirAnswers() {
    Shown s;
    s.presenter.showWindow();
    host::test::SeenBox alert;
    // Set up before alert(), which does not return until its box is closed; a later call would
    // come too late to press the button.
    host::test::answerNextMessageBox(QStringLiteral("Понятно"), &alert);
    bool closed = false;

    s.presenter.alert("Подключение агента", "Ошибка <b>x</b>", [&closed] { closed = true; });
    bool confirmed = false;
    // Separate from confirmed, so that a callback with false can be told from no callback at all.
    bool answered = false;
    // confirm() returns with the question still open, so here the answer is arranged after the
    // call and arrives through the callback.
    s.presenter.confirm(
        {"Агент OSTRIVEL", "Подключить?", "строка 1\nстрока 2", "Подключить", "Отмена"},
        [&](bool yes) {
          answered = true;
          confirmed = yes;
        });
    host::test::SeenBox question;
    host::test::answerNextMessageBox(QStringLiteral("Подключить"), &question);
    QTRY_VERIFY(answered);

    QVERIFY(closed);  // modal: closed before the call returned
    QCOMPARE(alert.text, QStringLiteral("Подключение агента"));
    QCOMPARE(alert.informativeText, QStringLiteral("Ошибка <b>x</b>"));
    QVERIFY(alert.plainText);
    QCOMPARE(question.informativeText, QStringLiteral("строка 1\nстрока 2"));
    QVERIFY(question.plainText);
    QVERIFY(confirmed);
  }

  void returnKeyAndButtons_theirRequests() {
    Shown s;
    s.presenter.showWindow();
    QSignalSpy portal(&s.window, &host::StatusWindow::portalRequested);
    QSignalSpy refresh(&s.window, &host::StatusWindow::refreshRequested);

    // Sent to the window and not to a button. It must ask for the portal once and, as the last
    // check says, leave the window open, where a plain dialog could close on Return.
    QTest::keyClick(s.label("statusTitle")->window(), Qt::Key_Return);
    s.button("refreshButton")->click();

    QCOMPARE(portal.size(), 1);
    QCOMPARE(refresh.size(), 1);
    QVERIFY(s.label("statusTitle")->window()->isVisible());
  }
};

// Widgets need a QApplication; this macro makes one before any test builds a window.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
