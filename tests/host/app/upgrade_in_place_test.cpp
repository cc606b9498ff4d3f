// The package manager replaces the programs while the host runs: the old host, finding that the
// agent it started is the new one, starts again from its own path instead of calling its own
// agent an old service; a new host whose agent is of another version says so and stays.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include "tests/host/support/host_harness.h"

using host::test::HostHarness;
using host::test::HostProcess;

class UpgradeInPlaceTest : public QObject {
  Q_OBJECT

  // `from` put at `to` as a package manager does: a new file renamed over the old name.
  static bool replace(const QString& from, const QString& to) {
    const QString fresh = to + QStringLiteral(".dpkg-new");
    QFile::remove(fresh);
    return QFile::copy(from, fresh) &&
           QFile::setPermissions(fresh, QFile::permissions(from) | QFile::ExeOwner) &&
           ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(to).constData()) == 0;
  }

 private slots:
  void programsReplacedWhileRunning_theHostStartsAgainFromItsPath() {
    HostHarness h;
    const QString bin = h.path(QStringLiteral("install/bin"));
    const QString libexec = h.path(QStringLiteral("install/libexec/lumivexora-print"));
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(libexec));
    const QString program = bin + QStringLiteral("/agent-host");
    const QString agentProgram = libexec + QStringLiteral("/lumivexora-print-agent");
    QVERIFY(replace(QStringLiteral(LUMIVEXORA_HOST_BINARY), program));
    QVERIFY(replace(HostHarness::realAgentPath(), agentProgram));
    // What the new agent (a stand-in) answers: a newer version.
    const auto environment = [&](QProcessEnvironment& e) {
      e.insert(QStringLiteral("STANDIN_MODE"), QStringLiteral("health:9.9.9"));
      e.insert(QStringLiteral("STANDIN_RECORD"), h.path(QStringLiteral("standin.record")));
    };
    HostProcess host(h, {}, environment, program);
    QVERIFY(host.waitForMessage(QStringLiteral("service_ready")) >= 0);
    const qint64 hostPid = host.process().processId();

    QVERIFY(replace(HostHarness::standinAgentPath(), agentProgram));
    QVERIFY(replace(QStringLiteral(LUMIVEXORA_HOST_BINARY), program));
    // The old agent ends (as an upgrade's restart of it would), and the host starts the new one.
    ::kill(static_cast<pid_t>(host::test::spawnedAgentPid(host.messages())), SIGKILL);

    QVERIFY(host.waitForMessage(QStringLiteral("host_restart reason=program_replaced")) >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(host.messages().filter(QStringLiteral("app_launch")).size(), 2,
                              20000);
    // The new host has the same programs on disk as when it started: it stays, and says why.
    QVERIFY(host.waitForMessage(QStringLiteral("agent_version_mismatch version=9.9.9")) >= 0);
    QTest::qWait(4000);
    const QStringList messages = host.messages();
    QCOMPARE(messages.filter(QStringLiteral("host_restart")).size(), 1);
    QCOMPARE(messages.filter(QStringLiteral("app_launch")).size(), 2);
    QCOMPARE(host.process().processId(), hostPid);
    QCOMPARE(host.terminate(), 0);
  }
};

QTEST_MAIN(UpgradeInPlaceTest)
#include "upgrade_in_place_test.moc"
