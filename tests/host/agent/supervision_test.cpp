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

    h.launch();

    QTRY_VERIFY(!recorded(h).isEmpty());
    const QString secret = QString::fromStdString(h.identity.appSecret);
    QCOMPARE(recorded(h).first(), QStringLiteral("start secret=%1 inherited=yes").arg(secret));
    QVERIFY(h.hostMessages().contains(QStringLiteral("helper_launch_begin attempt=1")));
    QVERIFY(h.hostMessages().contains(QStringLiteral("helper_spawned pid=%1").arg(h.agentPid())));
    // The secret is never written to the log.
    QVERIFY(!h.logLines().join(QLatin1Char('\n')).contains(secret));
  }

  void killed_withSignal9_loggedAndRestartedAfterOneSecond() {
    HostHarness h(HostHarness::standinAgentPath());
    useStandin(h, QStringLiteral("sleep"));
    h.launch();
    QVERIFY(h.waitForMessage(QStringLiteral("helper_spawned")) >= 0);
    const qint64 firstPid = h.agentPid();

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

  void missingOrNotExecutable_redStatusAndNothingStarted_data() {
    QTest::addColumn<bool>("exists");
    QTest::newRow("missing") << false;
    QTest::newRow("not executable") << true;
  }
  void missingOrNotExecutable_redStatusAndNothingStarted() {
    QFETCH(bool, exists);
    HostHarness h(QString{});
    h.platform->agentPath = h.path(QStringLiteral("agent"));
    if (exists) {
      QFile file(h.platform->agentPath);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("#!/bin/sh\nexit 0\n");
      file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    h.launch();
    QVERIFY(h.waitForMessage(QStringLiteral("helper_missing")) >= 0);

    QVERIFY(h.messagesStartingWith(QStringLiteral("helper_launch_begin")).isEmpty());
    QCOMPARE(h.label("statusTitle")->text(), QStringLiteral("Служба печати отсутствует"));
    QCOMPARE(h.label("statusDetails")->text(),
             QStringLiteral("Переустановите приложение из исходного пакета."));
  }

  void launchRefusedBySystem_redStatusWithTheRussianReason() {
    HostHarness h(QString{});
    // Executable, but no program the system can run.
    h.platform->agentPath = h.writeFile(QStringLiteral("damaged-agent"),
                                        "\x7f"
                                        "ELF damaged");
    QFile::setPermissions(h.platform->agentPath, QFile::ReadOwner | QFile::ExeOwner);

    h.launch();
    QVERIFY(h.waitForMessage(QStringLiteral("helper_launch_failed")) >= 0);

    QCOMPARE(h.label("statusTitle")->text(), QStringLiteral("Не удалось запустить службу"));
    QCOMPARE(h.label("statusDetails")->text(),
             QStringLiteral("Система не смогла запустить программу службы: файл повреждён или не "
                            "подходит для этого компьютера. Переустановите приложение."));
    // Each later poll tries again, with the same outcome.
    for (const QString& failed : h.messagesStartingWith(QStringLiteral("helper_launch_failed "))) {
      QCOMPARE(failed, QStringLiteral("helper_launch_failed domain=QProcess code=0"));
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
    useStandin(h, QStringLiteral("mute"));
    h.launch();
    QVERIFY(h.waitForMessage(QStringLiteral("helper_spawned")) >= 0);
    const qint64 first = h.agentPid();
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

    QCOMPARE(h.label("statusTitle")->text(), QStringLiteral("Служба не отвечает"));
    const QStringList replaced = h.messagesStartingWith(QStringLiteral("helper_unresponsive "));
    QCOMPARE(replaced.size(), 1);
    QVERIFY2(
        replaced[0].startsWith(QStringLiteral("helper_unresponsive pid=%1 failures=").arg(first)),
        qPrintable(replaced[0]));
    QTRY_VERIFY_WITH_TIMEOUT(host::test::processEnded(first), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(h.agentPid() > 0 && h.agentPid() != first, 5000);
    if (stopped) {
      QVERIFY(h.startAgentAndWaitReady());
      QCOMPARE(h.label("statusTitle")->text(), QStringLiteral("Агент работает"));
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
    const qint64 agent = h.agentPid();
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

    QVERIFY(h.startAgentAndWaitReady(10000));

    QVERIFY(h.waitForMessage(QStringLiteral("service_ready helper_elapsed_s=")) >= 0);
    // The agent's own start-up line went into the same file.
    QTRY_VERIFY(h.logLines().filter(QStringLiteral("INFO OSTRIVEL agent")).size() == 1);
  }
};

QTEST_MAIN(SupervisionTest)
#include "supervision_test.moc"
