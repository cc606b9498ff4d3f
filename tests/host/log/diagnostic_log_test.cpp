#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

#include "host/core/diagnostic_log.h"
#include "host/platform/log_file_posix.h"
#include "host/qt/qt_clock.h"
#include "tests/host/support/host_harness.h"
#include "tests/host/support/private_mounts.h"

using host::test::HostHarness;
namespace log_ = host::diagnostic_log;
namespace line_ = host::core::diagnostic_log;

namespace {

// Empty when main entered its private mounts, otherwise the reason it could not. Only the
// full-disk test depends on it.
QString problemEnteringMounts;

// The host's lines as the core writes them, into the harness's log file.
struct HostLog {
  // Clock and sink stand before the log because it is constructed from them: members are
  // initialised in the order of declaration and destroyed in reverse.
  host::QtClock clock;
  host::FileLogSink sink;
  host::core::DiagnosticLog log;
  explicit HostLog(const HostHarness& h)
      : sink(h.logPath()), log(sink, clock, h.identity.launchId) {}
  void write(const QString& message) { log.write(message.toStdString()); }
};

// The core takes milliseconds since the epoch, so the offset of `when` is gone before formatting
// and the result can only be in UTC.
QString lineOf(const QDateTime& when, double elapsed, const QString& message) {
  return QString::fromStdString(
      line_::line(when.toMSecsSinceEpoch(), "L", elapsed, message.toStdString()));
}

// A host line's form, its message "line <n>".
const QRegularExpression kHostLine(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z APP launch=[0-9A-F-]{36} "
                   "elapsed_s=\\d+\\.\\d{3} line \\d+ x+$"));

// An agent program that writes `script` to its output and then waits to be ended.
QString writeAgent(const HostHarness& h, const QString& script) {
  // The file is closed when the function returns, so callers launch a complete script that is no
  // longer open for writing; Linux refuses to execute a file that is.
  const QString path = h.path(QStringLiteral("agent.sh"));
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  // With exec, sleep takes over the shell's process. Ending the process the host started therefore
  // leaves no sleeping child behind.
  file.write(QStringLiteral("#!/bin/sh\n%1\nexec sleep 600\n").arg(script).toUtf8());
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

}  // namespace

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
    // Three hours back from 01:02:03.045 on New Year's Day gives the last evening of 2024.
    QTest::newRow("moscow time is written in utc")
        << QDateTime(QDate(2025, 1, 1), QTime(1, 2, 3, 45), QTimeZone(3 * 3600)) << 12.3456
        << QStringLiteral("2024-12-31T22:02:03.045Z APP launch=L elapsed_s=12.346 m\n");
    // Seven hours forward from the last millisecond of 30 June gives 06:59:59.999 on 1 July.
    QTest::newRow("long run, no grouping")
        << QDateTime(QDate(2025, 6, 30), QTime(23, 59, 59, 999), QTimeZone(-7 * 3600)) << 1234567.0
        << QStringLiteral("2025-07-01T06:59:59.999Z APP launch=L elapsed_s=1234567.000 m\n");
  }
  void line_form() {
    QFETCH(QDateTime, when);
    QFETCH(double, elapsed);
    QFETCH(QString, expected);
    QCOMPARE(lineOf(when, elapsed, QStringLiteral("m")), expected);
  }

  void firstLine_createsOwnerOnlyFolderAndFile() {
    HostHarness h;
    HostLog hostLog(h);
    hostLog.write(QStringLiteral("app_launch version=1"));

    QFileInfo file(h.logPath());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(h.logPath()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);
    struct stat folder {};
    QCOMPARE(::stat(QFile::encodeName(file.absolutePath()).constData(), &folder), 0);
    // A folder needs the execute bit to be entered, hence 0700 here and 0600 for the file.
    QCOMPARE(folder.st_mode & 0777, 0700u);
    const QStringList lines = h.logLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY(QRegularExpression(
                QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z APP launch=%1 "
                               "elapsed_s=\\d+\\.\\d{3} app_launch version=1$")
                    .arg(QString::fromStdString(h.identity.launchId)))
                .match(lines.first())
                .hasMatch());
  }

  void deletedFile_nextLineCreatesItAgain_showLogToo() {
    HostHarness h;
    HostLog hostLog(h);
    hostLog.write(QStringLiteral("one"));
    QFile::remove(h.logPath());

    // The sink has to open the path anew: a descriptor from the first write would still lead to
    // the removed file.
    hostLog.write(QStringLiteral("two"));
    QCOMPARE(h.hostMessages(), QStringList{QStringLiteral("two")});

    QFile::remove(h.logPath());
    // On a missing file ensureFile creates an empty one and reports success; it adds no line.
    QVERIFY(hostLog.sink.ensureFile());
    QVERIFY(QFile::exists(h.logPath()));
    QCOMPARE(QFileInfo(h.logPath()).size(), 0);
  }

  void unusableLogPlace_linesDroppedSilently() {
    HostHarness h(HostHarness::standinAgentPath());
    HostLog hostLog(h);
    // A file where the log folder should be: nothing can be created under it, even as root.
    const QString blocker = QFileInfo(h.logPath()).absolutePath();
    // Creates only the parent, so that the folder's own name stays free for the blocking file.
    QDir().mkpath(QFileInfo(blocker).absolutePath());
    QFile(blocker).open(QIODevice::WriteOnly);
    h.useStandin(QStringLiteral("sleep"));

    hostLog.write(QStringLiteral("dropped"));
    h.launch();

    // Unlike write, which gives its caller no result, ensureFile reports that the place is
    // unusable.
    QVERIFY(!hostLog.sink.ensureFile());
    QVERIFY(!QFile::exists(h.logPath()));
    QVERIFY(QFileInfo(blocker).isFile());
    // The agent starts all the same.
    QTRY_VERIFY(!h.standinRecord(QStringLiteral("start ")).isEmpty());
    HostHarness::cleanupStandin();
  }

  void elapsed_neverDecreases_sameLaunchId() {
    HostHarness h;
    HostLog hostLog(h);
    for (int i = 0; i < 50; ++i) hostLog.write(QStringLiteral("tick %1").arg(i));
    double previous = -1;
    for (const QString& line : h.hostLines()) {
      QVERIFY(line.contains(
          QStringLiteral(" APP launch=%1 ").arg(QString::fromStdString(h.identity.launchId))));
      // Skips the 10 characters of "elapsed_s=" in the fourth word of the line, leaving the
      // number.
      const double elapsed = line.section(QLatin1Char(' '), 3, 3).mid(10).toDouble();
      QVERIFY(elapsed >= previous);
      previous = elapsed;
    }
  }

  void messageWithControlCharacters_escapedOnItsOneLine_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("written");
    QTest::newRow("line feed") << QStringLiteral("v=1\n2025 APP launch=X")
                               << QStringLiteral("v=1\\n2025 APP launch=X");
    QTest::newRow("return, tab") << QStringLiteral("a\rb\tc") << QStringLiteral("a\\rb\\tc");
    // Controls without a short escape become \x and two hex digits. NUL and DEL are appended as
    // QChar, and the NUL must not end the message early.
    QTest::newRow("escape, NUL, DEL") << QStringLiteral("a\x1b[2Jb") + QChar(0) + QChar(0x7f)
                                      << QStringLiteral("a\\x1b[2Jb\\x00\\x7f");
    QTest::newRow("C1, Unicode line separator")
        << QStringLiteral("a") + QChar(0x85) + QChar(0x2028) + QStringLiteral("b")
        << QStringLiteral("a\\x85\\u2028b");
    QTest::newRow("Cyrillic and quotes unchanged")
        << QStringLiteral("name=\"Принтер №1\"") << QStringLiteral("name=\"Принтер №1\"");
  }
  // The message goes through the same formatting call as in line_form; the one real line feed in
  // the result is the terminator.
  void messageWithControlCharacters_escapedOnItsOneLine() {
    QFETCH(QString, message);
    QFETCH(QString, written);
    const QDateTime when(QDate(2025, 1, 31), QTime(9, 15, 2), QTimeZone::utc());
    QCOMPARE(lineOf(when, 0, message),
             QStringLiteral("2025-01-31T09:15:02.000Z APP launch=L elapsed_s=0.000 ") + written +
                 QLatin1Char('\n'));
  }

  void agentVersionWithALineFeed_forgesNoLine() {
    HostHarness h(HostHarness::standinAgentPath());
    HostLog hostLog(h);
    // The JSON escape decodes to a line feed in the version.
    h.useStandin(QStringLiteral(
        "health:9.9\\n2025-01-01T00:00:00.000Z APP launch=FORGED elapsed_s=0.000 service_ready"));
    h.launch();
    // The poll needs an agent that already listens, otherwise it would get no version to judge.
    QVERIFY(h.waitForStandinListening());

    h.pollOnce();

    const QStringList results = h.messagesStartingWith(QStringLiteral("health_result "));
    // Not a version: none of it is written.
    QVERIFY(!results.filter(QStringLiteral(" version=invalid ")).isEmpty());
    for (const QString& result : results) {
      QVERIFY2(result.contains(QLatin1String(" version=invalid ")) ||
                   result.contains(QLatin1String(" version=none ")),
               qPrintable(result));
    }
    // Searches the whole log, so the text may not slip in through some other message either.
    QVERIFY(!h.logLines().join(QLatin1Char('\n')).contains(QLatin1String("FORGED")));
    HostHarness::cleanupStandin();
  }

  void monthOfOutput_currentAndPreviousFileUnder20MiB_nothingLostAtTheSwitch() {
    // The agent path starts empty because the script is written to a path the harness supplies. It
    // is set afterwards, but before launch.
    HostHarness h(QString{});
    HostLog hostLog(h);
    // About 12 MiB of numbered lines, as fast as the agent can write them.
    h.platform->agentPath = writeAgent(
        h,
        QStringLiteral("awk 'BEGIN { for (i = 0; i < 110000; i++) printf \"AGENT %06d %0100d\\n\", "
                       "i, 0 }'"));
    h.launch();
    // Spreads the host's lines over at least 600 ms of the agent's output. qWait also runs the
    // event loop, so the host in this process keeps working between the writes.
    for (int i = 0; i < 300; ++i) {
      hostLog.write(QStringLiteral("host %1").arg(i));
      QTest::qWait(2);
    }
    const auto agentDone = [&] {
      // Numbering starts at 0, so 109999 marks the last of the 110000 lines.
      QFile file(h.logPath());
      return file.open(QIODevice::ReadOnly) && file.readAll().contains("\nAGENT 109999 ");
    };
    QTRY_VERIFY_WITH_TIMEOUT(agentDone(), 60000);

    const qint64 current = QFileInfo(h.logPath()).size();
    const qint64 previous = QFileInfo(log_::previousPath(h.logPath())).size();
    QVERIFY2(current > 0 && previous > 0,
             qPrintable(QStringLiteral("%1 %2").arg(current).arg(previous)));
    QVERIFY(current <= log_::kMaximumFileBytes && previous <= log_::kMaximumFileBytes);
    QVERIFY(current + previous < 20 * 1024 * 1024);
    // Across both files, every line whole and every agent line from the first kept one on.
    int nextAgent = -1;
    // -1 means none seen yet. The first number found is accepted as it is, since the oldest lines
    // may have been dropped; after that the numbers must be consecutive. If the first agent line
    // kept is 000007, the next must be 000008.
    int nextHost = -1;
    // The previous file comes first because it holds the older lines; the other way round the
    // numbers would jump back.
    const QStringList lines = HostHarness::linesOf(log_::previousPath(h.logPath())) + h.logLines();
    for (const QString& line : lines) {
      if (line.startsWith(QLatin1String("AGENT "))) {
        // 6 for "AGENT ", 6 digits, a space and 100 zeros make 113 characters.
        QCOMPARE(line.size(), 113);
        const int n = line.mid(6, 6).toInt();
        QVERIFY2(nextAgent < 0 || n == nextAgent, qPrintable(line));
        nextAgent = n + 1;
      } else {
        const QStringList words = line.split(QLatin1Char(' '));
        // A host line splits into time, APP, launch, elapsed and then the message, so word 4 is
        // "host" and word 5 its number. The launched host's own messages have another word 4 and
        // are checked for form only.
        QVERIFY2(words.size() >= 5 && words[1] == QLatin1String("APP"), qPrintable(line));
        if (words[4] == QLatin1String("host")) {
          QVERIFY2(nextHost < 0 || words[5].toInt() == nextHost, qPrintable(line));
          nextHost = words[5].toInt() + 1;
        }
      }
    }
    // One past the last number, which shows that nothing is missing at the end either.
    QCOMPARE(nextAgent, 110000);
    QCOMPARE(nextHost, 300);
  }

  void fullDisk_aLineWrittenWholeOrNotAtAll() {
    if (!problemEnteringMounts.isEmpty()) {
      REQUIRE_TEST_ENVIRONMENT(false, "root, for a file system of its own");
    }
    HostHarness h(QString{});
    const QString folder = QFileInfo(h.logPath()).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    // The folder is the mount point and so has to exist already. The 64 KiB limit makes the disk
    // quick to fill.
    const QString mounted = host::test::mountScratchFilesystem(folder, 64 * 1024);
    QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
    // All but one page taken by something else.
    const QString filler = folder + QStringLiteral("/filler");
    QFile file(filler);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(60 * 1024, 'f'));
    // Closing flushes the filler, so its 60 KiB are really taken before the first log line and 4
    // KiB remain.
    file.close();
    HostLog log(h);
    const QString padding(100, QLatin1Char('x'));

    int written = 0;
    // Builds the line by hand because append, unlike HostLog's write, tells whether it went in.
    // The padding of x characters is what kHostLine expects at the end.
    const auto lineNumbered = [&](int n) {
      return QByteArray::fromStdString(
          line_::line(QDateTime::currentMSecsSinceEpoch(), h.identity.launchId, 0,
                      (QStringLiteral("line %1 ").arg(n) + padding).toStdString()));
    };
    // A line is just under 200 bytes, so about 20 fit into 4 KiB before append fails. The bound of
    // 200 ends the loop if the disk never fills.
    while (written < 200 && log_::append(h.logPath(), lineNumbered(written))) {
      ++written;
    }
    // These find the disk full and must leave nothing behind, not even a fragment.
    for (int i = 0; i < 5; ++i) log.write(QStringLiteral("line %1 ").arg(written + i) + padding);
    QVERIFY(QFile::remove(filler));
    log.write(QStringLiteral("line 999 ") + padding);

    const QStringList lines = h.logLines();
    // Unmounted after the lines are read, as the file goes with its file system, and ahead of the
    // checks, as a failing one returns at once.
    host::test::unmountScratchFilesystem(folder);
    QVERIFY2(written > 10 && written < 200, qPrintable(QString::number(written)));
    QCOMPARE(lines.size(), written + 1);
    for (const QString& line : lines) QVERIFY2(kHostLine.match(line).hasMatch(), qPrintable(line));
    QVERIFY(lines.last().contains(QLatin1String(" line 999 ")));
  }

  void lineAfterACutOne_startsOnItsOwnLine() {
    HostHarness h(QString{});
    // Built before the cut file exists, so the missing line feed has to be noticed at the write
    // itself.
    HostLog hostLog(h);
    // As a crash in the middle of a write leaves it.
    QVERIFY(QDir().mkpath(QFileInfo(h.logPath()).absolutePath()));
    h.writeFile(QStringLiteral("state/lumivexora-print/LumivexoraPrint.log"), "AGENT cut sho");

    hostLog.write(QStringLiteral("line 1 xx"));

    // The cut text stays as it was, neither completed nor removed; only a line feed separates it
    // from the new line.
    QCOMPARE(h.logLines().size(), 2);
    QCOMPARE(h.logLines().at(0), QStringLiteral("AGENT cut sho"));
    QVERIFY2(kHostLine.match(h.logLines().at(1)).hasMatch(), qPrintable(h.logLines().at(1)));
  }

  void oversizedFileOfAnOlderVersion_onlyItsLast8MiBKept() {
    HostHarness h(QString{});
    HostLog hostLog(h);
    QByteArray old;
    for (int i = 0; old.size() < 30 * 1024 * 1024; ++i) {
      old += "AGENT " + QByteArray::number(i).rightJustified(8, '0') + ' ' + QByteArray(100, 'o') +
             '\n';
    }
    // The search starts at size - 2 to pass over the final line feed and find the one before the
    // last line.
    const QByteArray lastLine = old.mid(old.lastIndexOf('\n', old.size() - 2) + 1);
    QVERIFY(QDir().mkpath(QFileInfo(h.logPath()).absolutePath()));
    h.writeFile(QStringLiteral("state/lumivexora-print/LumivexoraPrint.log"), old);

    hostLog.write(QStringLiteral("line 1 xx"));

    const QString previous = log_::previousPath(h.logPath());
    const qint64 kept = QFileInfo(previous).size();
    // Cutting at the start of a line loses less than one 116-byte line, so the kept part ends
    // within 200 bytes of the limit.
    QVERIFY2(kept > log_::kMaximumFileBytes - 200 && kept <= log_::kMaximumFileBytes,
             qPrintable(QString::number(kept)));
    QFile file(previous);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray tail = file.readAll();
    QVERIFY(tail.startsWith("AGENT "));
    QVERIFY(tail.endsWith(lastLine));
    QCOMPARE(h.logLines().size(), 1);
    QVERIFY(QFileInfo(h.logPath()).size() + kept < 9 * 1024 * 1024);
  }

  void logFolderIsASymbolicLink_neverWrittenThrough() {
    HostHarness h(QString{});
    HostLog hostLog(h);
    h.platform->agentPath = writeAgent(h, QStringLiteral("echo AGENT line"));
    const QString elsewhere = h.path(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    const QString folder = QFileInfo(h.logPath()).absolutePath();
    QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
    // The second argument is the link's name. It must not exist yet, which is why only its parent
    // was created.
    QVERIFY(QFile::link(elsewhere, folder));

    hostLog.write(QStringLiteral("host line"));
    h.launch();
    // Nothing signals that a write was refused, so the agent simply gets time to deliver its line.
    // The host is then ended before the check.
    QTest::qWait(500);
    h.delegate->applicationWillTerminate();

    QVERIFY(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
  }

  void logNameIsASymbolicLink_neverWrittenThrough_data() {
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("a link to another file") << true;
    // Opening a dangling link with permission to create would make its target, so that target must
    // still be missing at the end.
    QTest::newRow("a dangling link") << false;
  }
  void logNameIsASymbolicLink_neverWrittenThrough() {
    QFETCH(bool, targetExists);
    HostHarness h(QString{});
    HostLog hostLog(h);
    h.platform->agentPath = writeAgent(h, QStringLiteral("echo AGENT line"));
    const QString target = h.path(QStringLiteral("elsewhere.txt"));
    if (targetExists) h.writeFile(QStringLiteral("elsewhere.txt"), "kept\n");
    QDir().mkpath(QFileInfo(h.logPath()).absolutePath());
    QVERIFY(QFile::link(target, h.logPath()));

    hostLog.write(QStringLiteral("host line"));
    h.launch();
    QTest::qWait(500);
    h.delegate->applicationWillTerminate();

    // The link itself must survive too: it is not replaced by a regular file.
    QVERIFY(QFileInfo(h.logPath()).isSymLink());
    if (targetExists) {
      QFile kept(target);
      QVERIFY(kept.open(QIODevice::ReadOnly));
      QCOMPARE(kept.readAll(), QByteArray("kept\n"));
    } else {
      QVERIFY(!QFileInfo::exists(target));
    }
  }

  void hostAndAgentWriting_linesNeverInterleave() {
    HostHarness h;
    HostLog hostLog(h);
    hostLog.write(QStringLiteral("start"));
    // Another process appends long lines to the same file as fast as it can, as the agent
    // does through its own descriptor.
    QProcess writer;
    // One append-mode descriptor serves the whole loop, because the redirection follows "done".
    writer.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("i=0; while [ $i -lt 3000 ]; do printf 'AGENT %0200d\\n' $i; "
                                 "i=$((i+1)); done >> '%1'")
                      .arg(h.logPath())});
    QVERIFY(writer.waitForStarted());
    const QString payload(300, QLatin1Char('x'));
    for (int i = 0; i < 1000; ++i) hostLog.write(QStringLiteral("host %1 ").arg(i) + payload);
    QVERIFY(writer.waitForFinished(30000));

    int hostLines = 0;
    for (const QString& line : h.logLines()) {
      if (line.startsWith(QLatin1String("AGENT "))) {
        // 6 characters of "AGENT " and 200 digits; a mixed-in piece of a host line would change
        // this.
        QCOMPARE(line.size(), 206);
      } else if (line.contains(QLatin1String(" host "))) {
        QVERIFY(line.endsWith(payload));
        ++hostLines;
      }
    }
    QCOMPARE(hostLines, 1000);
  }
};

// Written out because QTEST_MAIN leaves no room for a step before the application object. A
// failure to enter the mounts does not stop the run; the other tests do without them.
int main(int argc, char** argv) {
  // Before Qt starts any thread: each thread keeps the namespace it was born in.
  problemEnteringMounts = host::test::enterPrivateMounts();
  QApplication application(argc, argv);
  DiagnosticLogTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "diagnostic_log_test.moc"
