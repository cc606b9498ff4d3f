/*
 * Checks that one socket path has one host: claim either makes the caller the host or passes its
 * arguments to the running one, which emits argumentsReceived. Most tests put the host side in the
 * test process and start the second program through the harness; one runs both as real processes.
 * The received signal is then counted with a spy, passed on to the delegate, or both. Hand-offs
 * arrive through the event loop, so results are waited for. A socket file left behind and broken
 * frames must not stop later starts from getting through.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <QDialog>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <thread>

#include "host/application.h"
#include "host/single_instance.h"
#include "tests/host/support/host_harness.h"

using host::SingleInstance;
using host::test::HostHarness;
using host::test::HostProcess;

// One host per session: a second start of the real program hands its arguments over and ends.
class SingleInstanceTest : public QObject {
  Q_OBJECT

  // A socket file nobody listens on, as a host that crashed leaves it.
  static bool leaveStaleSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toUtf8();
    // A path that fills sun_path completely is refused too, so at least one byte of the zeroed
    // array remains after it as the terminator.
    if (bytes.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
    std::memcpy(address.sun_path, bytes.constData(), bytes.size());
    // Closing a listening Unix socket does not remove its file. What remains is a path that exists
    // but refuses connections.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::listen(fd, 1) == 0;
    ::close(fd);
    return bound && QFile::exists(path);
  }

  static QString link() {
    return QStringLiteral("ostrivel://connect?pairingToken=") + QString(64, QLatin1Char('k'));
  }

 private slots:
  void secondStart_withoutArguments_showsTheWindow() {
    HostHarness h(HostHarness::standinAgentPath());
    h.delegate->configureWindow();
    SingleInstance running(h.instanceSocketPath());
    QVERIFY(running.claim({}));
    connect(&running, &SingleInstance::argumentsReceived, h.delegate.get(),
            [&](const QStringList& arguments) {
              host::deliverHandedArguments(*h.delegate, arguments);
            });
    // configureWindow alone leaves the window hidden, so its appearance below can only come from
    // the hand-off.
    QVERIFY(!h.delegate->window->isVisible());

    QCOMPARE(h.runSecondStart({}), 0);

    QTRY_VERIFY(h.delegate->window->isVisible());
  }

  void secondStart_withALink_waitsForTheAgent_andOtherArgumentsAreIgnored() {
    HostHarness h(HostHarness::standinAgentPath());
    h.delegate->configureWindow();
    SingleInstance running(h.instanceSocketPath());
    QVERIFY(running.claim({}));
    QSignalSpy received(&running, &SingleInstance::argumentsReceived);
    connect(&running, &SingleInstance::argumentsReceived, h.delegate.get(),
            [&](const QStringList& arguments) {
              host::deliverHandedArguments(*h.delegate, arguments);
            });

    // Neither argument is a usable link. The hand-off still arrives and the program ends with 0;
    // the delegate simply finds nothing to do.
    QCOMPARE(h.runSecondStart({QStringLiteral("--unknown"), QStringLiteral("ostrivel://x")}), 0);
    // The first hand-off is awaited before the second start, so index 1 below is surely the link.
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(h.runSecondStart({link()}), 0);
    QTRY_COMPARE(received.size(), 2);

    QCOMPARE(received.at(1).at(0).toStringList(), QStringList{link()});
    // The agent was never started, so the token is stored and no pairing begins.
    QCOMPARE(h.delegate->pendingPairingToken, QString(64, QLatin1Char('k')));
    QVERIFY(!h.delegate->pairingInFlight);
    // Unlike a start without arguments, neither of these two brings the window up.
    QVERIFY(!h.delegate->window->isVisible());
  }

  void staleSocket_theNextStartBecomesTheHostAndTakesHandOffs() {
    HostHarness h(HostHarness::standinAgentPath());
    QVERIFY(leaveStaleSocket(h.instanceSocketPath()));
    SingleInstance running(h.instanceSocketPath());

    // The file alone must not pass for a running host: nobody accepts on it, so claim has to take
    // the path over.
    QVERIFY(running.claim({}));
    QSignalSpy received(&running, &SingleInstance::argumentsReceived);
    QCOMPARE(h.runSecondStart({link()}), 0);

    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).toStringList(), QStringList{link()});
    // Owner-only, so no other user can hand links in.
    QCOMPARE(QFile::permissions(h.instanceSocketPath()) &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());
  }

  void realHost_overAStaleSocket_startsAndAnswersTheNextStart() {
    HostHarness h;
    QVERIFY(leaveStaleSocket(h.instanceSocketPath()));

    HostProcess host(h);
    // The second start has to meet a host that is fully up, so readiness is awaited first.
    QVERIFY(host.waitForMessage(QStringLiteral("service_ready")) >= 0);
    const int secondStart = h.runSecondStart({});

    QCOMPARE(secondStart, 0);
    QCOMPARE(host.process().state(), QProcess::Running);
    // A single launch message, and the process still running, show that the second start neither
    // replaced the host nor restarted it.
    QCOMPARE(host.messages().filter(QStringLiteral("app_launch")).size(), 1);
    QCOMPARE(host.terminate(), 0);
  }

  void oversizedOrGarbledHandOff_droppedAndTheNextOneTaken() {
    HostHarness h(HostHarness::standinAgentPath());
    SingleInstance running(h.instanceSocketPath());
    QVERIFY(running.claim({}));
    QSignalSpy received(&running, &SingleInstance::argumentsReceived);
    const QString socketPath = h.instanceSocketPath();
    std::vector<std::thread> senders;
    auto sendRaw = [&](QByteArray frame) {
      // The socket calls block, so each sender has its own thread while the main thread runs the
      // event loop that serves them. Path and frame are copied, as the frame parameter is gone
      // once sendRaw returns.
      senders.emplace_back([socketPath, frame] {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (!socket.waitForConnected(3000)) return;
        socket.write(frame);
        socket.waitForBytesWritten(3000);
        socket.waitForDisconnected(3000);
      });
    };

    // A frame is a four-byte length, high byte first, and then a JSON array of texts. Only 1000
    // bytes follow this header, so the host has to judge by the announced length and not wait for
    // the rest.
    sendRaw(QByteArray::fromHex("7fffffff") + QByteArray(1000, 'x'));  // announces 2 GiB
    // The length matches the five bytes that follow, so only the content can be the reason to drop
    // this frame. The next one likewise announces its true three bytes.
    sendRaw(QByteArray::fromHex("00000005") + "{\"a\":");              // not an array
    sendRaw(QByteArray::fromHex("00000003") + "[1]");                  // not texts
    // Runs the event loop so the host can read and drop the frames; only then are the threads
    // joined.
    QTest::qWait(500);
    for (auto& sender : senders) sender.join();
    QCOMPARE(received.size(), 0);
    // A normal hand-off afterwards shows that the bad connections did not block or close the
    // host's socket.
    QCOMPARE(h.runSecondStart({link()}), 0);

    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).toStringList(), QStringList{link()});
  }
};

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
