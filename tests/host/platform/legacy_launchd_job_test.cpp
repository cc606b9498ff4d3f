#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "host/platform/legacy_launchd_job.h"

namespace job = host::legacy_launchd_job;

// The launchd job of the agent's earlier versions, with a stand-in launchctl (the code is built
// for macOS; here for this test only).
class LegacyLaunchdJobTest : public QObject {
  Q_OBJECT

  QTemporaryDir scratch_;

  QString home() const { return scratch_.filePath(QStringLiteral("home")); }
  QString plist() const {
    return home() + QStringLiteral("/Library/LaunchAgents/ru.lumivexora.print-agent.plist");
  }
  QString argsFile() const { return scratch_.filePath(QStringLiteral("launchctl.args")); }

  // A stand-in launchctl that records its arguments and fails, as for a job that is not loaded.
  QString writeLaunchctl() const {
    const QString path = scratch_.filePath(QStringLiteral("launchctl"));
    QFile script(path);
    script.open(QIODevice::WriteOnly);
    script.write(
        QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\nexit 3\n").arg(argsFile()).toUtf8());
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }

 private slots:
  void cleanup() {
    QDir(home()).removeRecursively();
    QFile::remove(argsFile());
  }

  void noJobFile_nothingRunAndFalse() {
    QVERIFY(!job::remove(home(), writeLaunchctl(), 501));
    QVERIFY(!QFile::exists(argsFile()));
  }

  void jobFile_bootedOutOfTheUsersDomainAndRemoved() {
    QDir().mkpath(QFileInfo(plist()).absolutePath());
    QFile(plist()).open(QIODevice::WriteOnly);

    QVERIFY(job::remove(home(), writeLaunchctl(), 501));

    QFile args(argsFile());
    QVERIFY(args.open(QIODevice::ReadOnly));
    QCOMPARE(args.readAll(), QByteArray("bootout gui/501/ru.lumivexora.print-agent\n"));
    QVERIFY(!QFile::exists(plist()));
  }

  void undeletableFileOrMissingLaunchctl_stillRemovedAsFarAsItGoes() {
    // A folder in the job file's place cannot be removed as a file.
    QDir().mkpath(plist() + QStringLiteral("/inside"));
    const QString missing = scratch_.filePath(QStringLiteral("no-such-launchctl"));

    QVERIFY(job::remove(home(), missing, 501));
    QVERIFY(job::remove(home(), missing, 501));
    QVERIFY(QFileInfo::exists(plist()));
  }
};

QTEST_MAIN(LegacyLaunchdJobTest)
#include "legacy_launchd_job_test.moc"
