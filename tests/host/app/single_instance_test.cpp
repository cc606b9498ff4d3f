#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <QDataStream>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <thread>
#include <vector>

#include "host/platform/single_instance_linux.h"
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
    if (bytes.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
    std::memcpy(address.sun_path, bytes.constData(), bytes.size());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::listen(fd, 1) == 0;
    ::close(fd);
    return bound && QFile::exists(path);
  }

  static QString link() {
    return QStringLiteral("ostrivel://connect?pairingToken=") + QString(64, QLatin1Char('k'));
  }

  static sockaddr_un addressOf(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), bytes.size());
    return address;
  }

  // A hand-off message as a second start sends it.
  static QByteArray frameOf(const QString& argument) {
    const QByteArray json = "[\"" + argument.toUtf8() + "\"]";
    QByteArray frame;
    QDataStream(&frame, QIODevice::WriteOnly) << static_cast<quint32>(json.size());
    return frame + json;
  }

  // Runs `body` in a child process as the user nobody; its exit code.
  template <typename Body>
  static int asAnotherUser(Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setgroups(0, nullptr);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
      ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // CPU seconds process `pid` has used so far.
  static double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = stat.readAll();
    // After "(<name>) ": state is field 3, utime 14, stime 15.
    const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return static_cast<double>(f.value(11).toLongLong() + f.value(12).toLongLong()) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  static int openDescriptors() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System).size());
  }

 private slots:
  void secondStart_withoutArguments_showsTheWindow() {
    HostHarness h(HostHarness::standinAgentPath());
    h.useStandin(QStringLiteral("sleep"));
    h.launch();
    SingleInstance running(h.instanceSocketPath());
    QVERIFY(running.claim({}));
    connect(&running, &SingleInstance::argumentsReceived, h.delegate.get(),
            &host::AppDelegate::openURLs);
    h.window()->close();
    QVERIFY(!h.window()->isVisible());

    QCOMPARE(h.runSecondStart({}), 0);

    QTRY_VERIFY(h.window()->isVisible());
    HostHarness::cleanupStandin();
  }

  void secondStart_withALink_waitsForTheAgent_andOtherArgumentsAreIgnored() {
    HostHarness h(HostHarness::standinAgentPath());
    h.useStandin(QStringLiteral("sleep"));
    h.launch();
    SingleInstance running(h.instanceSocketPath());
    QVERIFY(running.claim({}));
    QSignalSpy received(&running, &SingleInstance::argumentsReceived);
    connect(&running, &SingleInstance::argumentsReceived, h.delegate.get(),
            &host::AppDelegate::openURLs);
    h.window()->close();

    QCOMPARE(h.runSecondStart({QStringLiteral("--unknown"), QStringLiteral("ostrivel://x")}), 0);
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(h.runSecondStart({link()}), 0);
    QTRY_COMPARE(received.size(), 2);

    QCOMPARE(received.at(1).at(0).toStringList(), QStringList{link()});
    // No agent answers: the link waits, and no pairing brings the window up.
    QTest::qWait(100);
    QVERIFY(!h.window()->isVisible());
    HostHarness::cleanupStandin();
  }

  void staleSocket_theNextStartBecomesTheHostAndTakesHandOffs() {
    HostHarness h(HostHarness::standinAgentPath());
    QVERIFY(leaveStaleSocket(h.instanceSocketPath()));
    SingleInstance running(h.instanceSocketPath());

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
    QVERIFY(host.waitForMessage(QStringLiteral("service_ready")) >= 0);
    const int secondStart = h.runSecondStart({});

    QCOMPARE(secondStart, 0);
    QCOMPARE(host.process().state(), QProcess::Running);
    QCOMPARE(host.messages().filter(QStringLiteral("app_launch")).size(), 1);
    QCOMPARE(host.terminate(), 0);
  }

  void descriptorLimitReached_theHostListensOnAndASecondStartReachesIt() {
    HostHarness h(HostHarness::standinAgentPath());
    SingleInstance running(h.instanceSocketPath());
    QVERIFY(running.claim({}));
    QSignalSpy received(&running, &SingleInstance::argumentsReceived);
    const sockaddr_un address = addressOf(h.instanceSocketPath());
    // Another process of this user opens 1100 connections and holds them, saying nothing ...
    const pid_t flood = ::fork();
    if (flood == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (int i = 0; i < 1100; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      }
      while (true) ::pause();
    }
    // ... while the host may open only a few more descriptors.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit normal = limit;
    limit.rlim_cur = static_cast<rlim_t>(openDescriptors() + 8);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    QTest::qWait(1500);
    ::setrlimit(RLIMIT_NOFILE, &normal);

    const bool listening = QFileInfo(h.instanceSocketPath()).exists();
    const int secondStart = h.runSecondStart({link()});
    ::kill(flood, SIGKILL);
    ::waitpid(flood, nullptr, 0);

    QVERIFY(listening);
    QCOMPARE(secondStart, 0);
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).toStringList(), QStringList{link()});
  }

  void unsoundRuntimeFolder_socketInAPrivateFolderOfThisUser_data() {
    QTest::addColumn<QString>("runtime");
    QTest::newRow("unset") << QString();
    QTest::newRow("open to others") << QStringLiteral("0755");
    QTest::newRow("another user's") << QStringLiteral("nobody");
  }
  void unsoundRuntimeFolder_socketInAPrivateFolderOfThisUser() {
    QFETCH(QString, runtime);
    if (runtime == QLatin1String("nobody")) {
      REQUIRE_TEST_ENVIRONMENT(::geteuid() == 0, "root, to give a folder to another user");
    }
    HostHarness h;
    const QString shared = h.path(QStringLiteral("tmp"));
    QDir().mkpath(shared);
    const QString folder = h.path(QStringLiteral("run"));
    if (!runtime.isEmpty()) {
      QDir().mkpath(folder);
      ::chmod(QFile::encodeName(folder).constData(),
              runtime == QLatin1String("0755") ? 0755 : 0700);
      if (runtime == QLatin1String("nobody")) {
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
      }
    }
    const auto environment = [&](QProcessEnvironment& e) {
      if (runtime.isEmpty()) {
        e.remove(QStringLiteral("XDG_RUNTIME_DIR"));
      } else {
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
      }
      e.insert(QStringLiteral("XDG_CACHE_HOME"), h.path(QStringLiteral("cache")));
      e.insert(QStringLiteral("TMPDIR"), shared);
    };
    HostProcess host(h, {}, environment);
    QVERIFY(host.waitForMessage(QStringLiteral("app_launch")) >= 0);
    // The home's own cache folder, whatever XDG_CACHE_HOME says.
    const QString privateFolder = h.path(QStringLiteral("home/.cache/lumivexora-agent-host"));
    QTRY_VERIFY(QFileInfo::exists(privateFolder + QStringLiteral("/lumivexora-agent-host.socket")));

    const int secondStart = h.runSecondStart({link()}, 20000, environment);

    QCOMPARE(secondStart, 0);
    QCOMPARE(host.messages().filter(QStringLiteral("app_launch")).size(), 1);
    struct stat info {};
    QCOMPARE(::lstat(QFile::encodeName(privateFolder).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0700u);
    QCOMPARE(info.st_uid, ::getuid());
    // Nothing of the host in the shared temporary folder, nor in the unsound runtime folder.
    for (const QString& place : {shared, folder}) {
      QDirIterator found(place, {QStringLiteral("lumivexora*")}, QDir::AllEntries | QDir::System,
                         QDirIterator::Subdirectories);
      QVERIFY2(!found.hasNext(), qPrintable(found.next()));
    }
    QCOMPARE(host.terminate(), 0);
  }

  void anotherUsersListenerAtTheSocket_getsNothingAndIsReplaced() {
    REQUIRE_TEST_ENVIRONMENT(::geteuid() == 0, "root, to listen as another user");
    HostHarness h(HostHarness::standinAgentPath());
    // Bound here, listening as the user nobody: its peer credentials are nobody's. It reports
    // through a pipe how many bytes anybody sent it.
    const sockaddr_un address = addressOf(h.instanceSocketPath());
    int report[2];
    QCOMPARE(::pipe(report), 0);
    const pid_t listener = ::fork();
    if (listener == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      ::chmod(address.sun_path, 0666);
      ::setgroups(0, nullptr);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
      ::listen(fd, 8);
      [[maybe_unused]] ssize_t n = ::write(report[1], "L", 1);
      while (true) {
        const int client = ::accept(fd, nullptr, nullptr);
        char buffer[256];
        const ssize_t got = ::read(client, buffer, sizeof buffer);
        if (got > 0) n = ::write(report[1], "B", 1);
        ::close(client);
      }
    }
    ::close(report[1]);
    char ready = 0;
    QCOMPARE(::read(report[0], &ready, 1), ssize_t{1});

    SingleInstance second(h.instanceSocketPath());
    const bool becameHost = second.claim({link()});
    QSignalSpy received(&second, &SingleInstance::argumentsReceived);
    const int nextStart = h.runSecondStart({link()});
    ::kill(listener, SIGKILL);
    ::waitpid(listener, nullptr, 0);
    ::fcntl(report[0], F_SETFL, O_NONBLOCK);
    char sent = 0;
    const ssize_t reported = ::read(report[0], &sent, 1);
    ::close(report[0]);

    QVERIFY(becameHost);
    QCOMPARE(reported, ssize_t{0});  // it reported no byte before it ended
    QCOMPARE(nextStart, 0);
    QTRY_COMPARE(received.size(), 1);
  }

  void anotherUsersHandOff_refusedEvenThroughAnOpenedSocket() {
    REQUIRE_TEST_ENVIRONMENT(::geteuid() == 0, "root, to connect as another user");
    HostHarness h(HostHarness::standinAgentPath());
    SingleInstance running(h.instanceSocketPath());
    QVERIFY(running.claim({}));
    QSignalSpy received(&running, &SingleInstance::argumentsReceived);
    // As if the folders and the socket had been opened to everyone.
    ::chmod(QFile::encodeName(h.path(QStringLiteral("."))).constData(), 0711);
    ::chmod(QFile::encodeName(h.runtimeFolder()).constData(), 0711);
    ::chmod(QFile::encodeName(h.instanceSocketPath()).constData(), 0666);
    const sockaddr_un address = addressOf(h.instanceSocketPath());
    const QByteArray frame = frameOf(link());

    // The host answers from its event loop, which runs in this process meanwhile.
    std::atomic<int> connected{-1};
    std::thread other([&] {
      connected = asAnotherUser([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
          return 2;
        }
        [[maybe_unused]] const ssize_t n = ::write(fd, frame.constData(), frame.size());
        char byte;
        return ::read(fd, &byte, 1) < 0 ? 0 : 1;
      });
    });
    QTRY_VERIFY(connected >= 0);
    other.join();
    QTest::qWait(300);

    QCOMPARE(connected.load(), 0);  // it got in, and was cut off with its message unread
    QCOMPARE(received.size(), 0);
    ::chmod(QFile::encodeName(h.runtimeFolder()).constData(), 0700);
    QCOMPARE(h.runSecondStart({link()}), 0);
    QTRY_COMPARE(received.size(), 1);
  }

  void runningHostNotAnswering_aSecondStartNeverBecomesASecondHost() {
    HostHarness h(HostHarness::standinAgentPath());
    // A host that holds its lock but does not answer (its socket file gone, or it hangs).
    const int lock = ::open(QFile::encodeName(h.instanceSocketPath() + QStringLiteral(".lock")),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QCOMPARE(::flock(lock, LOCK_EX | LOCK_NB), 0);

    // It gives up after its 10 s of trying, with a message the user must close.
    const int secondStart = h.runSecondStart({link()}, 15000);
    ::close(lock);

    QCOMPARE(secondStart, -1);
    QVERIFY(HostHarness::hostMessagesOf(
                h.path(QStringLiteral("second-start-state/lumivexora-print/LumivexoraPrint.log")))
                .isEmpty());
    QVERIFY(!QFileInfo::exists(h.instanceSocketPath()));
  }

  void startWithoutTheRuntimeFolder_reachesTheRunningHost() {
    HostHarness h;
    HostProcess host(h);
    QVERIFY(host.waitForMessage(QStringLiteral("service_ready")) >= 0);

    // As from a shell that lost the session's environment (su, ssh, cron).
    const int secondStart = h.runSecondStart({link()}, 15000, [](QProcessEnvironment& e) {
      e.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    });

    QCOMPARE(secondStart, 0);
    QCOMPARE(host.messages().filter(QStringLiteral("app_launch")).size(), 1);
    QCOMPARE(host.terminate(), 0);
  }

  void lockCannotBeMade_theStartGivesUpAndSaysWhy() {
    HostHarness h(HostHarness::standinAgentPath());
    // Something that is no file where the home's lock belongs.
    QVERIFY(QDir().mkpath(h.path(
        QStringLiteral("home/.cache/lumivexora-agent-host/lumivexora-agent-host.socket.lock"))));
    QByteArray errors;

    // It shows its message at once and waits for the user to close it.
    const int secondStart = h.runSecondStart({}, 5000, {}, &errors);

    QCOMPARE(secondStart, -1);
    QVERIFY2(
        QString::fromUtf8(errors).contains(QStringLiteral("Не удалось проверить, не запущена ли")),
        errors.constData());
    QVERIFY(!QFileInfo::exists(h.instanceSocketPath()));
    QVERIFY(HostHarness::hostMessagesOf(
                h.path(QStringLiteral("second-start-state/lumivexora-print/LumivexoraPrint.log")))
                .isEmpty());
  }

  void linkLongerThanAHandOff_refusedAtOnceWithItsOwnText() {
    HostHarness h(HostHarness::standinAgentPath());
    SingleInstance running(h.instanceSocketPath());
    QVERIFY(running.claim({}));
    QSignalSpy received(&running, &SingleInstance::argumentsReceived);
    const QString huge = link() + QStringLiteral("&x=") + QString(70 * 1024, QLatin1Char('x'));
    QByteArray errors;
    QElapsedTimer clock;
    clock.start();

    const int secondStart = h.runSecondStart({huge}, 5000, {}, &errors);

    QCOMPARE(secondStart, -1);  // its message waits for the user
    QVERIFY2(QString::fromUtf8(errors).contains(QStringLiteral("ссылка слишком длинная")),
             errors.constData());
    QVERIFY(!QString::fromUtf8(errors).contains(QStringLiteral("не отвечает")));
    QCOMPARE(received.size(), 0);
  }

  void partialMessages_theRunningHostStaysIdle_data() {
    QTest::addColumn<bool>("senderCloses");
    QTest::newRow("senders that stay") << false;
    QTest::newRow("senders that hang up") << true;
  }
  void partialMessages_theRunningHostStaysIdle() {
    QFETCH(bool, senderCloses);
    HostHarness h;
    HostProcess host(h);
    QVERIFY(host.waitForMessage(QStringLiteral("service_ready")) >= 0);
    const qint64 pid = host.process().processId();
    const sockaddr_un address = addressOf(h.instanceSocketPath());
    // Each promises 100 bytes and sends 10.
    std::vector<int> senders;
    for (int i = 0; i < 20; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      const QByteArray partial = QByteArray::fromHex("00000064") + QByteArray(10, '[');
      QCOMPARE(::write(fd, partial.constData(), partial.size()), ssize_t{partial.size()});
      if (senderCloses) ::shutdown(fd, SHUT_WR);
      senders.push_back(fd);
    }
    const double before = cpuSeconds(pid);

    // Held for their 3 s, then dropped.
    QTest::qWait(3500);

    const double spent = cpuSeconds(pid) - before;
    for (const int fd : senders) ::close(fd);
    QVERIFY2(spent < 0.5, qPrintable(QStringLiteral("%1 s of CPU").arg(spent)));
    QCOMPARE(h.runSecondStart({link()}), 0);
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
      senders.emplace_back([socketPath, frame] {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (!socket.waitForConnected(3000)) return;
        socket.write(frame);
        socket.waitForBytesWritten(3000);
        socket.waitForDisconnected(3000);
      });
    };

    sendRaw(QByteArray::fromHex("7fffffff") + QByteArray(1000, 'x'));  // announces 2 GiB
    sendRaw(QByteArray::fromHex("00000005") + "{\"a\":");              // not an array
    sendRaw(QByteArray::fromHex("00000003") + "[1]");                  // not texts
    QTest::qWait(500);
    for (auto& sender : senders) sender.join();
    QCOMPARE(received.size(), 0);
    QCOMPARE(h.runSecondStart({link()}), 0);

    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).toStringList(), QStringList{link()});
  }
};

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
