#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "host/app/app_delegate.h"
#include "tests/host/support/host_harness.h"
#include "tests/host/support/private_network.h"

using host::test::HostHarness;

namespace {

const QString kAdvice =
    QStringLiteral("Проверьте, что папка автозапуска доступна для записи, и повторите попытку.");

// The controller on this desktop's own platform, with the XDG folders in a scratch folder.
struct DesktopBench {
  QTemporaryDir scratch;
  std::unique_ptr<host::AppDelegate> delegate;

  explicit DesktopBench(bool withConfigHome = true) {
    qputenv("HOME", scratch.filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_STATE_HOME", scratch.filePath(QStringLiteral("state")).toUtf8());
    if (withConfigHome) {
      qputenv("XDG_CONFIG_HOME", scratch.filePath(QStringLiteral("config")).toUtf8());
    } else {
      qunsetenv("XDG_CONFIG_HOME");
    }
    delegate = std::make_unique<host::AppDelegate>(
        host::HostConstants::forThisBuild(QProcessEnvironment::systemEnvironment()),
        host::makeHostPlatform());
    delegate->configureWindow();
  }
  ~DesktopBench() {
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_STATE_HOME");
  }

  QString autostartFolder(bool withConfigHome = true) const {
    return withConfigHome ? scratch.filePath(QStringLiteral("config/autostart"))
                          : scratch.filePath(QStringLiteral("home/.config/autostart"));
  }
  QString entry(bool withConfigHome = true) const {
    return autostartFolder(withConfigHome) + QStringLiteral("/agent-host.desktop");
  }
  // The user clicks the box.
  void click() { host::test::widget<QCheckBox>(*delegate, "loginItemButton")->click(); }
};

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

}  // namespace

// Opening the host at login: the freedesktop autostart entry as this desktop reads it, and the
// controller's box in front of it (and of the macOS registration, through the platform seam).
class LoginItemTest : public QObject {
  Q_OBJECT

 private slots:
  void state_autostartEntry_boxShowsIt_data() {
    QTest::addColumn<QByteArray>("content");  // "-": no entry, "dir": a folder in its place
    QTest::addColumn<bool>("on");
    QTest::newRow("no entry") << QByteArray("-") << false;
    QTest::newRow("entry") << QByteArray("[Desktop Entry]\nType=Application\nExec=agent-host\n")
                           << true;
    QTest::newRow("Hidden=true") << QByteArray("[Desktop Entry]\nExec=agent-host\nHidden=true\n")
                                 << false;
    QTest::newRow("Hidden = true, blanks")
        << QByteArray("[Desktop Entry]\nExec=agent-host\nHidden = true\n") << false;
    QTest::newRow("Hidden=false") << QByteArray("[Desktop Entry]\nHidden=false\n") << true;
    QTest::newRow("Hidden=true in another group")
        << QByteArray("[Desktop Entry]\nExec=a\n[Desktop Action x]\nHidden=true\n") << true;
    QTest::newRow("a folder in its place") << QByteArray("dir") << false;
  }
  void state_autostartEntry_boxShowsIt() {
    QFETCH(QByteArray, content);
    QFETCH(bool, on);
    DesktopBench bench;
    if (content == "dir") {
      QVERIFY(QDir().mkpath(bench.entry()));
    } else if (content != "-") {
      writeFile(bench.entry(), content);
    }

    bench.delegate->updateLoginItemState();

    QCOMPARE(host::test::widget<QCheckBox>(*bench.delegate, "loginItemButton")->isChecked(), on);
    QVERIFY(host::test::widget<QCheckBox>(*bench.delegate, "loginItemButton")->isEnabled());
  }

  void toggle_onThenOff_entryWrittenWholeThenRemoved_data() {
    QTest::addColumn<bool>("withConfigHome");
    QTest::newRow("XDG_CONFIG_HOME") << true;
    QTest::newRow("~/.config when unset") << false;
  }
  void toggle_onThenOff_entryWrittenWholeThenRemoved() {
    QFETCH(bool, withConfigHome);
    DesktopBench bench(withConfigHome);
    bench.delegate->updateLoginItemState();
    QVERIFY(!host::test::widget<QCheckBox>(*bench.delegate, "loginItemButton")->isChecked());

    bench.click();

    QVERIFY(host::test::widget<QCheckBox>(*bench.delegate, "loginItemButton")->isChecked());
    QCOMPARE(QDir(bench.autostartFolder(withConfigHome)).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("agent-host.desktop")});
    QFile entry(bench.entry(withConfigHome));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    QVERIFY(text.startsWith(QLatin1String("[Desktop Entry]\n")));
    QVERIFY(text.contains(QLatin1String("\nType=Application\n")));
    QVERIFY(
        text.contains(QStringLiteral("\nExec=%1\n").arg(QCoreApplication::applicationFilePath())));
    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (!validator.isEmpty() || host::test::testEnvironmentRequired()) {
      QProcess validate;
      validate.start(validator, {bench.entry(withConfigHome)});
      QVERIFY(validate.waitForFinished(10000));
      QVERIFY2(validate.exitCode() == 0 && validate.exitStatus() == QProcess::NormalExit,
               validate.readAllStandardOutput().constData());
    }
    bench.delegate->updateLoginItemState();
    QVERIFY(host::test::widget<QCheckBox>(*bench.delegate, "loginItemButton")->isChecked());

    bench.click();

    QVERIFY(!host::test::widget<QCheckBox>(*bench.delegate, "loginItemButton")->isChecked());
    QVERIFY(!QFileInfo::exists(bench.entry(withConfigHome)));
  }

  void toggle_onOverAHiddenEntry_entryReplacedAndOn() {
    DesktopBench bench;
    writeFile(bench.entry(), "[Desktop Entry]\nExec=agent-host\nHidden=true\n");
    bench.delegate->updateLoginItemState();

    bench.click();
    bench.delegate->updateLoginItemState();

    QVERIFY(host::test::widget<QCheckBox>(*bench.delegate, "loginItemButton")->isChecked());
  }

  void toggle_autostartFolderBlocked_boxFromTheFileAndAlertWithSystemText() {
    DesktopBench bench;
    // A file where the folder should be: as root, permission bits would not stop the write.
    writeFile(bench.autostartFolder(), "not a folder");
    bench.delegate->updateLoginItemState();
    host::test::SeenBox alert;
    host::test::answerNextMessageBox(QStringLiteral("Понятно"), &alert);

    bench.click();

    QVERIFY(!host::test::widget<QCheckBox>(*bench.delegate, "loginItemButton")->isChecked());
    QCOMPARE(alert.text, QStringLiteral("Не удалось изменить автозапуск"));
    QVERIFY2(alert.informativeText.startsWith(kAdvice + QStringLiteral("\n\n")),
             qPrintable(alert.informativeText));
    const QString systemText = alert.informativeText.mid(kAdvice.size() + 2);
    QVERIFY(!systemText.isEmpty());
    QVERIFY(!systemText.contains(u'\n'));
  }

  void toggle_offRefused_boxBackOnAndAlert() {
    HostHarness h(QString{});
    h.platform->loginItem.enabled = true;
    h.delegate->configureWindow();
    h.delegate->updateLoginItemState();
    h.platform->loginItemError = QStringLiteral("Operation not permitted");
    host::test::SeenBox alert;
    host::test::answerNextMessageBox(QStringLiteral("Понятно"), &alert);

    host::test::widget<QCheckBox>(*h.delegate, "loginItemButton")->click();

    QVERIFY(host::test::widget<QCheckBox>(*h.delegate, "loginItemButton")->isChecked());
    QCOMPARE(alert.informativeText, kAdvice + QStringLiteral("\n\nOperation not permitted"));
  }

  void unsupportedSystem_boxOffDisabledWithTipAndNothingRegistered() {
    HostHarness h(QString{});
    h.platform->loginItem.supported = false;
    h.platform->loginItem.unsupportedToolTip =
        QStringLiteral("Автозапуск из приложения поддерживается начиная с macOS 13.");
    h.delegate->configureWindow();

    h.delegate->updateLoginItemState();
    h.delegate->toggleLoginItem(true);

    QVERIFY(!host::test::widget<QCheckBox>(*h.delegate, "loginItemButton")->isChecked());
    QVERIFY(!host::test::widget<QCheckBox>(*h.delegate, "loginItemButton")->isEnabled());
    QCOMPARE(host::test::widget<QCheckBox>(*h.delegate, "loginItemButton")->toolTip(),
             h.platform->loginItem.unsupportedToolTip);
    QVERIFY(!h.platform->loginItem.enabled);
  }
};

QTEST_MAIN(LoginItemTest)
#include "login_item_test.moc"
