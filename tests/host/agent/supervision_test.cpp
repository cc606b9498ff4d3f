#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocalServer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "tests/host/support/host_harness.h"

using host::test::HostHarness;
using host::test::label;

// The agent as a child process: its start, its secret, its end and its restart.
class SupervisionTest : public QObject {
  Q_OBJECT

  static QStringList recorded(const HostHarness& h) {
    QFile file(h.path(QStringLiteral("standin.record")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  static void useStandin(HostHarness& h, const QString& mode) {
    qputenv("STANDIN_MODE", mode.toUtf8());
    qputenv("STANDIN_RECORD", h.path(QStringLiteral("standin.record")).toUtf8());
  }

  // A child process of `pid`; 0 when it has none.
  static qint64 childOf(qint64 pid) {
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
      if (!stat.open(QIODevice::ReadOnly)) continue;
      const QByteArray text = stat.readAll();
      const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
      if (f.size() > 1 && f[1].toLongLong() == pid) return entry.toLongLong();
    }
    return 0;
  }

  // Uptime seconds of a host line's elapsed_s field.
  static double elapsedOf(const QString& line) {
    static const QRegularExpression pattern(QStringLiteral(" elapsed_s=([0-9.]+) "));
    return pattern.match(line).captured(1).toDouble();
  }

 private slots:
  void cleanup() {
    qunsetenv("STANDIN_MODE");
    qunsetenv("STANDIN_RECORD");
    qunsetenv("OSTRIVEL_APP_SECRET");
    qunsetenv("STANDIN_INHERITED");
  }

  void start_inheritedSecret_agentGetsTheHostsOwn() {
    HostHarness h(HostHarness::standinAgentPath());
    useStandin(h, QStringLiteral("sleep"));
    qputenv("OSTRIVEL_APP_SECRET", "inherited-value");
    qputenv("STANDIN_INHERITED", "yes");

    h.delegate->startBundledHelper();

    QTRY_VERIFY(!recorded(h).isEmpty());
    QCOMPARE(
        recorded(h).first(),
        QStringLiteral("start secret=%1 inherited=yes").arg(h.delegate->supervisor().appSecret()));
    QVERIFY(h.hostMessages().contains(QStringLiteral("helper_launch_begin attempt=1")));
    QCOMPARE(h.hostMessages().last(),
             QStringLiteral("helper_spawned pid=%1").arg(h.delegate->supervisor().processId()));
    // The secret is never written to the log.
    QVERIFY(!h.logLines().join(QLatin1Char('\n')).contains(h.delegate->supervisor().appSecret()));
  }

  void start_whileRunning_startsNothing() {
    HostHarness h(HostHarness::standinAgentPath());
    useStandin(h, QStringLiteral("sleep"));
    h.delegate->startBundledHelper();
    const QStringList before = h.hostMessages();

    h.delegate->startBundledHelper();
    h.delegate->startBundledHelper();

    QCOMPARE(h.hostMessages(), before);
    QCOMPARE(h.delegate->supervisor().attempts(), 1);
  }

  void killed_withSignal9_loggedAndRestartedAfterOneSecond() {
    HostHarness h(HostHarness::standinAgentPath());
    useStandin(h, QStringLiteral("sleep"));
    h.delegate->startBundledHelper();
    const qint64 firstPid = h.delegate->supervisor().processId();

    ::kill(static_cast<pid_t>(firstPid), SIGKILL);

    const int exitAt = h.waitForMessage(QStringLiteral("helper_exit"));
    QCOMPARE(h.hostMessages().at(exitAt), QStringLiteral("helper_exit status=9 reason=2"));
    const int beginAt = h.waitForMessage(QStringLiteral("helper_launch_begin"), 5000, exitAt);
    QVERIFY(beginAt > exitAt);
    QCOMPARE(h.hostMessages().at(beginAt), QStringLiteral("helper_launch_begin attempt=2"));
    const double delay = elapsedOf(h.hostLines().at(beginAt)) - elapsedOf(h.hostLines().at(exitAt));
    QVERIFY2(delay >= 0.95 && delay < 1.6, qPrintable(QString::number(delay)));
    const int spawnedAt = h.waitForMessage(QStringLiteral("helper_spawned"), 5000, beginAt);
    QVERIFY(spawnedAt > beginAt);
    QVERIFY(h.hostMessages().at(spawnedAt) !=
            QStringLiteral("helper_spawned pid=%1").arg(firstPid));
  }

  void exitsAtOnce_restartedAboutEverySecondAndTheWindowSaysWhy() {
    HostHarness h(HostHarness::standinAgentPath());
    useStandin(h, QStringLiteral("exit:1"));
    h.delegate->configureWindow();

    h.delegate->startBundledHelper();
    QTest::qWait(3500);

    QStringList begins;
    QList<double> times;
    const QStringList lines = h.hostLines();
    for (const QString& line : lines) {
      if (line.contains(QLatin1String(" helper_launch_begin "))) times << elapsedOf(line);
      if (line.contains(QLatin1String(" helper_exit "))) {
        QVERIFY(line.endsWith(QLatin1String("helper_exit status=1 reason=1")));
      }
    }
    QVERIFY2(times.size() >= 3 && times.size() <= 5, qPrintable(QString::number(times.size())));
    for (int i = 1; i < times.size(); ++i) {
      const double gap = times[i] - times[i - 1];
      QVERIFY2(gap >= 0.95 && gap < 1.6, qPrintable(QString::number(gap)));
    }
    QCOMPARE(h.delegate->supervisor().attempts(), times.size());

    h.delegate->refreshStatus();
    QTRY_VERIFY(!h.delegate->monitor().isRefreshing());
    QCOMPARE(label(*h.delegate, "statusTitle")->text(), QStringLiteral("Служба запускается…"));
    QCOMPARE(label(*h.delegate, "statusDetails")->text(),
             QStringLiteral("Служба завершается сразу после запуска; чаще всего порт %1 занят "
                            "другой программой. Причина записана в журнале.")
                 .arg(h.port()));
  }

  void missingOrNotExecutable_redStatusAndNothingScheduled_data() {
    QTest::addColumn<bool>("exists");
    QTest::newRow("missing") << false;
    QTest::newRow("not executable") << true;
  }
  void missingOrNotExecutable_redStatusAndNothingScheduled() {
    QFETCH(bool, exists);
    HostHarness h(QString{});
    h.platform->agentPath = h.path(QStringLiteral("agent"));
    if (exists) {
      QFile file(h.platform->agentPath);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("#!/bin/sh\nexit 0\n");
      file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    h.delegate->configureWindow();

    h.delegate->startBundledHelper();
    QTest::qWait(1300);

    QCOMPARE(h.hostMessages(), QStringList{QStringLiteral("helper_missing")});
    QCOMPARE(h.delegate->supervisor().processId(), 0);
    QCOMPARE(h.delegate->monitor().status().color, host::StatusColor::red);
    QCOMPARE(label(*h.delegate, "statusTitle")->text(),
             QStringLiteral("Служба печати отсутствует"));
    QCOMPARE(label(*h.delegate, "statusDetails")->text(),
             QStringLiteral("Переустановите приложение из исходного пакета."));
  }

  void launchRefusedBySystem_redStatusWithTheRussianReason() {
    HostHarness h(QString{});
    h.delegate->configureWindow();
    // Executable, but no program the system can run.
    h.platform->agentPath = h.writeFile(QStringLiteral("damaged-agent"),
                                        "\x7f"
                                        "ELF damaged");
    QFile::setPermissions(h.platform->agentPath, QFile::ReadOwner | QFile::ExeOwner);

    h.delegate->startBundledHelper();

    QCOMPARE(label(*h.delegate, "statusTitle")->text(),
             QStringLiteral("Не удалось запустить службу"));
    QCOMPARE(label(*h.delegate, "statusDetails")->text(),
             QStringLiteral("Система не смогла запустить программу службы: файл повреждён или не "
                            "подходит для этого компьютера. Переустановите приложение."));
    QCOMPARE(h.delegate->monitor().status().color, host::StatusColor::red);
    QCOMPARE(h.messagesStartingWith(QStringLiteral("helper_launch_failed ")),
             QStringList{QStringLiteral("helper_launch_failed domain=QProcess code=0")});
  }

  void endedAgent_failedPollsWhileTheRestartIsDue_startNothing() {
    HostHarness h(HostHarness::standinAgentPath());
    useStandin(h, QStringLiteral("sleep"));
    h.delegate->startBundledHelper();
    ::kill(static_cast<pid_t>(h.delegate->supervisor().processId()), SIGKILL);
    QTRY_COMPARE(h.delegate->supervisor().processId(), 0);

    // Nothing answers: each poll fails while the end's restart is due.
    h.pollOnce();
    h.pollOnce();
    QCOMPARE(h.delegate->supervisor().attempts(), 1);
    QCOMPARE(h.delegate->supervisor().processId(), 0);

    QTRY_VERIFY(h.delegate->supervisor().processId() > 0);
    QTest::qWait(1500);
    QCOMPARE(h.delegate->supervisor().attempts(), 2);
    QVERIFY(h.delegate->supervisor().processId() > 0);
    QVERIFY(h.delegate->supervisor().relaysOutput());
  }

  void exitsAtOnceWhileThePollsRun_aboutOneLaunchASecondOver30s() {
    HostHarness h(HostHarness::standinAgentPath());
    useStandin(h, QStringLiteral("exit:1"));

    // The whole host: start-up, the 3-second poll timer and the restarts after every end.
    h.delegate->applicationDidFinishLaunching();
    QTest::qWait(30000);

    QList<double> launches;
    for (const QString& line : h.hostLines()) {
      if (line.contains(QLatin1String(" helper_launch_begin "))) launches << elapsedOf(line);
    }
    QVERIFY2(launches.size() >= 26 && launches.size() <= 31,
             qPrintable(QString::number(launches.size())));
    for (int i = 1; i < launches.size(); ++i) {
      const double gap = launches[i] - launches[i - 1];
      QVERIFY2(gap >= 0.95, qPrintable(QStringLiteral("launch %1 after %2 s").arg(i).arg(gap)));
    }
  }

  void runningAgentStopsAnswering_endedAndStartedAgain_data() {
    QTest::addColumn<bool>("stopped");
    QTest::newRow("the real agent, stopped") << true;
    QTest::newRow("a stand-in that takes requests and never answers") << false;
  }
  void runningAgentStopsAnswering_endedAndStartedAgain() {
    QFETCH(bool, stopped);
    HostHarness h(stopped ? HostHarness::realAgentPath() : HostHarness::standinAgentPath());
    h.delegate->configureWindow();
    useStandin(h, QStringLiteral("mute"));
    h.delegate->startBundledHelper();
    const qint64 first = h.delegate->supervisor().processId();
    if (stopped) {
      QVERIFY(h.startAgentAndWaitReady());
      ::kill(static_cast<pid_t>(first), SIGSTOP);
    }

    // Polls go unanswered, one a poll's time-out after the other.
    QDeadlineTimer deadline(60000);
    while (h.messagesStartingWith(QStringLiteral("helper_unresponsive")).isEmpty() &&
           !deadline.hasExpired()) {
      h.pollOnce();
    }

    QCOMPARE(label(*h.delegate, "statusTitle")->text(), QStringLiteral("Служба не отвечает"));
    const QStringList replaced = h.messagesStartingWith(QStringLiteral("helper_unresponsive "));
    QCOMPARE(replaced.size(), 1);
    QVERIFY2(
        replaced[0].startsWith(QStringLiteral("helper_unresponsive pid=%1 failures=").arg(first)),
        qPrintable(replaced[0]));
    QTRY_VERIFY_WITH_TIMEOUT(host::test::processEnded(first), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(
        h.delegate->supervisor().processId() > 0 && h.delegate->supervisor().processId() != first,
        5000);
    if (stopped) {
      QVERIFY(h.startAgentAndWaitReady());
      QCOMPARE(label(*h.delegate, "statusTitle")->text(), QStringLiteral("Агент работает"));
    }
  }

  void realAgent_theToolsItRunsNeverGetTheSecret() {
    HostHarness h;
    // A CUPS scheduler that takes connections and never answers: the agent's lpstat waits on it
    // long enough to be looked at.
    QLocalServer scheduler;
    QVERIFY(scheduler.listen(h.path(QStringLiteral("cups.sock"))));
    const QByteArray cups = qgetenv("CUPS_SERVER");
    qputenv("CUPS_SERVER", scheduler.fullServerName().toUtf8());

    QVERIFY(h.startAgentAndWaitReady());
    const qint64 agent = h.delegate->supervisor().processId();
    qint64 tool = 0;
    QTRY_VERIFY_WITH_TIMEOUT((tool = childOf(agent)) > 0, 10000);
    QFile environment(QStringLiteral("/proc/%1/environ").arg(tool));
    QVERIFY(environment.open(QIODevice::ReadOnly));
    const QList<QByteArray> variables = environment.readAll().split('\0');
    qputenv("CUPS_SERVER", cups);

    QVERIFY(variables.contains("CUPS_SERVER=" + scheduler.fullServerName().toUtf8()));
    for (const QByteArray& variable : variables) {
      QVERIFY2(!variable.startsWith("OSTRIVEL_APP_SECRET="), variable.constData());
    }
  }

  void realAgent_readyAndItsOutputInTheLog() {
    HostHarness h;
    h.delegate->configureWindow();

    h.delegate->startBundledHelper();
    // The first polls may come before the agent listens; the poll timer is not running here.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                               if (!h.delegate->monitor().isRefreshing())
                                 h.delegate->refreshStatus();
                               return h.delegate->monitor().isReady();
                             }()),
                             10000);

    QVERIFY(h.waitForMessage(QStringLiteral("service_ready helper_elapsed_s=")) >= 0);
    QVERIFY(h.delegate->monitor().isReady());
    QCOMPARE(label(*h.delegate, "statusTitle")->text(), QStringLiteral("Агент работает"));
    // The agent's own start-up line went into the same file.
    QTRY_VERIFY(h.logLines().filter(QStringLiteral("INFO OSTRIVEL agent")).size() == 1);
  }
};

QTEST_MAIN(SupervisionTest)
#include "supervision_test.moc"
