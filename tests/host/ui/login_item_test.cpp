/*
 * Checks the host platform's login item against real files in a throwaway home. Each test builds a
 * bench, which points HOME and XDG_CONFIG_HOME into a scratch folder before it makes the platform.
 * A test then either writes an autostart entry by hand and asks the platform for its state, or
 * switches the item through the platform and inspects the file. The variables belong to the whole
 * process, so two benches must not be alive at once.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "host/platform/host_platform.h"
#include "tests/host/support/host_harness.h"
#include "tests/host/support/private_network.h"

namespace {

// This desktop's own platform, with the XDG folders in a scratch folder.
struct DesktopBench {
  // Declared before the platform, so it is destroyed after it and the folder exists for as long as
  // the platform does.
  QTemporaryDir scratch;
  std::unique_ptr<host::HostPlatform> platform;

  explicit DesktopBench(bool withConfigHome = true) {
    qputenv("HOME", scratch.filePath(QStringLiteral("home")).toUtf8());
    if (withConfigHome) {
      qputenv("XDG_CONFIG_HOME", scratch.filePath(QStringLiteral("config")).toUtf8());
    } else {
      // Unset, not left as it was, so that the platform has to fall back to .config under HOME; a
      // value inherited from the real session would lead it elsewhere.
      qunsetenv("XDG_CONFIG_HOME");
    }
    platform = host::makeHostPlatform();
  }
  ~DesktopBench() { qunsetenv("XDG_CONFIG_HOME"); }

  QString autostartFolder(bool withConfigHome = true) const {
    return withConfigHome ? scratch.filePath(QStringLiteral("config/autostart"))
                          : scratch.filePath(QStringLiteral("home/.config/autostart"));
  }
  QString entry(bool withConfigHome = true) const {
    return autostartFolder(withConfigHome) + QStringLiteral("/agent-host.desktop");
  }
};

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

}  // namespace

// Opening the host at login: the freedesktop autostart entry as this desktop reads and writes it.
class LoginItemTest : public QObject {
  Q_OBJECT

 private slots:
  void state_autostartEntry_readAsTheDesktopDoes_data() {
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
    // The [Desktop Action x] line ends the entry's own group, so the Hidden below it says nothing
    // about the entry.
    QTest::newRow("Hidden=true in another group")
        << QByteArray("[Desktop Entry]\nExec=a\n[Desktop Action x]\nHidden=true\n") << true;
    QTest::newRow("a folder in its place") << QByteArray("dir") << false;
  }
  void state_autostartEntry_readAsTheDesktopDoes() {
    QFETCH(QByteArray, content);
    QFETCH(bool, on);
    DesktopBench bench;
    if (content == "dir") {
      QVERIFY(QDir().mkpath(bench.entry()));
    } else if (content != "-") {
      writeFile(bench.entry(), content);
    }

    // The platform was made before the entry was written, so the state has to come from the disk
    // at this call.
    const host::core::LoginItemState state = bench.platform->loginItemState();

    QCOMPARE(state.enabled, on);
    QVERIFY(state.supported);
  }

  void toggle_onThenOff_entryWrittenWholeThenRemoved_data() {
    QTest::addColumn<bool>("withConfigHome");
    QTest::newRow("XDG_CONFIG_HOME") << true;
    QTest::newRow("~/.config when unset") << false;
  }
  void toggle_onThenOff_entryWrittenWholeThenRemoved() {
    QFETCH(bool, withConfigHome);
    DesktopBench bench(withConfigHome);

    QCOMPARE(bench.platform->setLoginItemEnabled(true), std::nullopt);

    QVERIFY(bench.platform->loginItemState().enabled);
    // Lists dot files as well, so a temporary file left beside the entry would fail the
    // comparison.
    QCOMPARE(QDir(bench.autostartFolder(withConfigHome)).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("agent-host.desktop")});
    QFile entry(bench.entry(withConfigHome));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    QVERIFY(text.startsWith(QLatin1String("[Desktop Entry]\n")));
    QVERIFY(text.contains(QLatin1String("\nType=Application\n")));
    // The line breaks on both sides pin the whole line: for a test binary at /b/t it must be
    // exactly Exec=/b/t, with no arguments after it.
    QVERIFY(
        text.contains(QStringLiteral("\nExec=%1\n").arg(QCoreApplication::applicationFilePath())));
    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // Without the validator this step is skipped, unless the test environment is required: then
    // the empty program name fails to start, waitForFinished() returns false and the test fails.
    if (!validator.isEmpty() || host::test::testEnvironmentRequired()) {
      QProcess validate;
      validate.start(validator, {bench.entry(withConfigHome)});
      QVERIFY(validate.waitForFinished(10000));
      QVERIFY2(validate.exitCode() == 0 && validate.exitStatus() == QProcess::NormalExit,
               validate.readAllStandardOutput().constData());
    }

    QCOMPARE(bench.platform->setLoginItemEnabled(false), std::nullopt);

    QVERIFY(!bench.platform->loginItemState().enabled);
    // Off means the file is gone, not that it stays with Hidden=true.
    QVERIFY(!QFileInfo::exists(bench.entry(withConfigHome)));
  }

  void toggle_onOverAHiddenEntry_entryReplacedAndOn() {
    DesktopBench bench;
    // This entry reads as off although the file exists, so switching on must change it and not
    // stop at finding a file.
    writeFile(bench.entry(), "[Desktop Entry]\nExec=agent-host\nHidden=true\n");

    QCOMPARE(bench.platform->setLoginItemEnabled(true), std::nullopt);

    QVERIFY(bench.platform->loginItemState().enabled);
  }

  void toggle_autostartFolderBlocked_theSystemsTextOnOneLine() {
    DesktopBench bench;
    // A file where the folder should be: as root, permission bits would not stop the write.
    writeFile(bench.autostartFolder(), "not a folder");

    const std::optional<std::string> error = bench.platform->setLoginItemEnabled(true);

    QVERIFY(error && !error->empty());
    QVERIFY(error->find('\n') == std::string::npos);
    QVERIFY(!bench.platform->loginItemState().enabled);
  }
};

QTEST_MAIN(LoginItemTest)
#include "login_item_test.moc"
