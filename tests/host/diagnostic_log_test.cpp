/*
 * Sends messages through the harness's delegate and judges the log by what ends up on disk: the
 * text, the file modes and what happens when the place is unusable. Only the line form is checked
 * without a file, by calling the formatting function with fixed times. The other tests build a
 * harness of their own and read the file at its logPath() back after writing. The last one lets a
 * second process append to the same file while the host writes.
 */
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

#include "host/diagnostic_log.h"
#include "tests/host/support/host_harness.h"

using host::test::HostHarness;
namespace log_ = host::diagnostic_log;

// The shared diagnostic log: its line form, its file and its neighbour the agent.
class DiagnosticLogTest : public QObject {
  Q_OBJECT

 private slots:
  void line_form_data() {
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QString>("expected");
    const QString id = QStringLiteral("L");
    QTest::newRow("utc, whole second")
        << QDateTime(QDate(2025, 1, 31), QTime(9, 15, 2), QTimeZone::utc()) << 0.0
        << QStringLiteral("2025-01-31T09:15:02.000Z APP launch=L elapsed_s=0.000 m\n");
    // 01:02:03.045 at UTC+3 is 22:02:03.045 the evening before, so day, month and year all change.
    // The 45 milliseconds are padded to 045, and 12.3456 is rounded to 12.346, not cut.
    QTest::newRow("moscow time is written in utc")
        << QDateTime(QDate(2025, 1, 1), QTime(1, 2, 3, 45), QTimeZone(3 * 3600)) << 12.3456
        << QStringLiteral("2024-12-31T22:02:03.045Z APP launch=L elapsed_s=12.346 m\n");
    // At UTC-7 the time moves forward into 1 July. The elapsed seconds must stay plain digits:
    // neither 1,234,567.000 nor an exponent form.
    QTest::newRow("long run, no grouping")
        << QDateTime(QDate(2025, 6, 30), QTime(23, 59, 59, 999), QTimeZone(-7 * 3600)) << 1234567.0
        << QStringLiteral("2025-07-01T06:59:59.999Z APP launch=L elapsed_s=1234567.000 m\n");
  }
  void line_form() {
    QFETCH(QDateTime, when);
    QFETCH(double, elapsed);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromUtf8(log_::line(when, QStringLiteral("L"), elapsed, QStringLiteral("m"))),
             expected);
  }

  void firstLine_createsOwnerOnlyFolderAndFile() {
    HostHarness h;
    h.delegate->logDiagnostic(QStringLiteral("app_launch version=1"));

    QFileInfo file(h.logPath());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(h.logPath()).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    QCOMPARE(info.st_mode & 0777, 0600u);
    struct stat folder {};
    QCOMPARE(::stat(QFile::encodeName(file.absolutePath()).constData(), &folder), 0);
    QCOMPARE(folder.st_mode & 0777, 0700u);
    const QStringList lines = h.logLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY(QRegularExpression(
                QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z APP launch=%1 "
                               "elapsed_s=\\d+\\.\\d{3} app_launch version=1$")
                    .arg(h.delegate->launchID))
                .match(lines.first())
                .hasMatch());
  }

  void deletedFile_nextLineCreatesItAgain_showLogToo() {
    HostHarness h;
    h.delegate->logDiagnostic(QStringLiteral("one"));
    QFile::remove(h.logPath());

    // The line must reach a new file under the old name. A descriptor kept open from the first
    // write would still point at the removed file, and "two" would vanish with it.
    h.delegate->logDiagnostic(QStringLiteral("two"));
    QCOMPARE(h.hostMessages(), QStringList{QStringLiteral("two")});

    QFile::remove(h.logPath());
    h.delegate->showLog();
    QVERIFY(QFile::exists(h.logPath()));
    // Size 0 shows that showLog creates the missing file without writing a line of its own.
    QCOMPARE(QFileInfo(h.logPath()).size(), 0);
    QCOMPARE(h.platform->revealed, QStringList{h.logPath()});
  }

  void unusableLogPlace_linesDroppedSilently() {
    HostHarness h(HostHarness::standinAgentPath());
    // A file where the log folder should be: nothing can be created under it, even as root.
    const QString blocker = QFileInfo(h.logPath()).absolutePath();
    QDir().mkpath(QFileInfo(blocker).absolutePath());
    QFile(blocker).open(QIODevice::WriteOnly);
    // Set before the helper starts, because a child process gets its environment at its start.
    qputenv("STANDIN_MODE", "sleep");

    h.delegate->logDiagnostic(QStringLiteral("dropped"));
    h.delegate->startBundledHelper();
    host::test::SeenBox seen;
    // Arranged before showLog, since the box has to be answered while that call runs; its texts
    // are checked right after it returns.
    host::test::answerNextMessageBox(QStringLiteral("Понятно"), &seen);
    h.delegate->showLog();

    QCOMPARE(seen.text, QStringLiteral("Журнал недоступен"));
    QVERIFY(seen.informativeText.contains(h.logPath()));
    QVERIFY(h.platform->revealed.isEmpty());
    QVERIFY(!QFile::exists(h.logPath()));
    QVERIFY(QFileInfo(blocker).isFile());
    QVERIFY(h.delegate->helperProcess);  // the agent starts all the same
    qunsetenv("STANDIN_MODE");
  }

  void elapsed_neverDecreases_sameLaunchId() {
    HostHarness h;
    for (int i = 0; i < 50; ++i) h.delegate->logDiagnostic(QStringLiteral("tick %1").arg(i));
    double previous = -1;
    for (const QString& line : h.hostLines()) {
      QVERIFY(line.contains(QStringLiteral(" APP launch=%1 ").arg(h.delegate->launchID)));
      // Field 3, counted from 0, is "elapsed_s=<seconds>"; the name and its equals sign take 10
      // characters. Equal neighbours are allowed below, as two writes can fall in the same
      // millisecond.
      const double elapsed = line.section(QLatin1Char(' '), 3, 3).mid(10).toDouble();
      QVERIFY(elapsed >= previous);
      previous = elapsed;
    }
  }

  void hostAndAgentWriting_linesNeverInterleave() {
    HostHarness h;
    h.delegate->logDiagnostic(QStringLiteral("start"));
    // Another process appends long lines to the same file as fast as it can, as the agent
    // does through its own descriptor.
    QProcess writer;
    // The redirection belongs to the whole loop, so the shell opens the file once, in append mode,
    // and writes all 3000 lines through that descriptor.
    writer.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("i=0; while [ $i -lt 3000 ]; do printf 'AGENT %0200d\\n' $i; "
                                 "i=$((i+1)); done >> '%1'")
                      .arg(h.logPath())});
    QVERIFY(writer.waitForStarted());
    const QString payload(300, QLatin1Char('x'));
    for (int i = 0; i < 1000; ++i)
      h.delegate->logDiagnostic(QStringLiteral("host %1 ").arg(i) + payload);
    QVERIFY(writer.waitForFinished(30000));

    int hostLines = 0;
    for (const QString& line : h.logLines()) {
      if (line.startsWith(QLatin1String("AGENT "))) {
        // "AGENT " is 6 characters and the zero-padded number 200. A host line landing inside
        // would change the length.
        QCOMPARE(line.size(), 206);
      } else if (line.contains(QLatin1String(" host "))) {
        QVERIFY(line.endsWith(payload));
        ++hostLines;
      }
    }
    // The opening "start" line matches neither branch, so exactly the 1000 numbered lines count.
    QCOMPARE(hostLines, 1000);
  }
};

QTEST_MAIN(DiagnosticLogTest)
#include "diagnostic_log_test.moc"
