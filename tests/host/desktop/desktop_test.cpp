// The host on a real X display: Xvfb with the trayer panel as the system tray. The installed-
// layout binaries of this build run as a user would start them; the test looks at the result
// from outside (window list, the tray's embedded icon, pixels of a screenshot).
#include <signal.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "host/qt/status_color.h"
#include "tests/host/support/host_harness.h"

namespace {

// Set by main before the test runs. It points at a local of main, so it is valid only while main
// is running.
QTemporaryDir* scratch = nullptr;
QString display;

// The environment of the programs the test starts: a UTF-8 locale, as a desktop session has,
// whatever the test's own (Xlib writes a window's WM_NAME in the locale's encoding, and xdotool
// matches that and its pattern as UTF-8).
QProcessEnvironment desktopEnvironment(const QString& displayName) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), displayName);
  environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  return environment;
}

// Runs a tool on the test display; its standard output.
QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  const QProcessEnvironment environment = desktopEnvironment(display);
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  if (!process.waitForFinished(15000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

// Pixels of `image` inside `area` that have exactly the colour `color`.
int countColor(const QImage& image, const QRect& area, QColor color) {
  int count = 0;
  // Clipping keeps pixelColor within the image. A null area has top 0 and bottom -1, so the loops
  // don't run and the count is 0.
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      // Only exact matches count, so blended edge pixels are left out and the callers' thresholds
      // must stay below the full size of the shape.
      if (image.pixelColor(x, y).rgb() == color.rgb()) ++count;
    }
  }
  return count;
}

// "WxH+X+Y" of a window line of `xwininfo -tree`.
QRect absoluteGeometry(const QString& line) {
  // The first offset pair is relative to the parent window and is skipped; the second is absolute.
  // For example, "32x32+4+0  +1200+0" gives QRect(1200, 0, 32, 32). Offsets may be negative, as in
  // "+-5".
  static const QRegularExpression pattern(
      QStringLiteral("(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
  const auto match = pattern.match(line);
  // The null rectangle fails isValid(), which the callers check before they rely on the area.
  if (!match.hasMatch()) return {};
  return QRect(match.captured(3).toInt(), match.captured(4).toInt(), match.captured(1).toInt(),
               match.captured(2).toInt());
}

// A display number nobody uses.
QString freeDisplay(int from) {
  int number = from;
  while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) ++number;
  return QStringLiteral(":%1").arg(number);
}

// Starts Xvfb on `name`; false when it does not come up.
bool startXvfb(QProcess& server, const QString& name) {
  server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  server.start(QStringLiteral("Xvfb"), {name, QStringLiteral("-screen"), QStringLiteral("0"),
                                        QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp")});
  if (!server.waitForStarted()) return false;
  const QString socket = QStringLiteral("/tmp/.X11-unix/X") + name.mid(1);
  QDeadlineTimer deadline(10000);
  while (!QFile::exists(socket) && !deadline.hasExpired()) QThread::msleep(20);
  return QFile::exists(socket);
}

// The environment of a host started on `displayName` with its folders in the scratch folder
// under `prefix`, on its own port.
QProcessEnvironment hostEnvironment(const QString& displayName, const QString& prefix, int port) {
  QProcessEnvironment environment = desktopEnvironment(displayName);
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  for (const char* folder : {"home", "state", "run", "data"}) {
    QDir().mkpath(scratch->filePath(prefix + QLatin1String(folder)));
  }
  QFile::setPermissions(scratch->filePath(prefix + QStringLiteral("run")),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  environment.insert(QStringLiteral("HOME"), scratch->filePath(prefix + QStringLiteral("home")));
  environment.insert(QStringLiteral("XDG_STATE_HOME"),
                     scratch->filePath(prefix + QStringLiteral("state")));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                     scratch->filePath(prefix + QStringLiteral("run")));
  environment.insert(QStringLiteral("LUMIVEXORA_PRINT_DATA_DIR"),
                     scratch->filePath(prefix + QStringLiteral("data")));
  environment.insert(QStringLiteral("LUMIVEXORA_PRINT_PORT"), QString::number(port));
  return environment;
}

QString fileText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

class DesktopTest : public QObject {
  Q_OBJECT

 private slots:
  void host_showsItsWindowAndTrayIcon() {
    QProcess trayer;
    trayer.setProcessEnvironment(desktopEnvironment(display));
    trayer.start(QStringLiteral("trayer"),
                 {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                  QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                  QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--transparent"),
                  QStringLiteral("false"), QStringLiteral("--tint"), QStringLiteral("0xffffff")});
    QVERIFY2(trayer.waitForStarted(), "trayer is missing (scripts/setup.sh test installs it)");
    QTRY_VERIFY_WITH_TIMEOUT(
        run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
            .contains(QLatin1String("\"panel\"")),
        10000);

    const int port = host::test::freeLoopbackPort();
    QProcess host;
    host.setProcessEnvironment(hostEnvironment(display, QString(), port));
    host.setProcessChannelMode(QProcess::ForwardedChannels);
    host.start(QStringLiteral(LUMIVEXORA_HOST_BINARY), {});
    QVERIFY(host.waitForStarted());

    // The agent answers: the icon turns green.
    const QString log =
        scratch->filePath(QStringLiteral("state/lumivexora-print/LumivexoraPrint.log"));
    auto logText = [&log] { return fileText(log); };
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QLatin1String(" service_ready ")), 20000);
    QVERIFY(!logText().contains(QLatin1String("tray_unavailable")));

    const QString windows = run(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--name"), QStringLiteral("^Агент OSTRIVEL ")});
    QCOMPARE(windows.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 1);
    const QString info =
        run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windows.trimmed()});
    QVERIFY2(
        info.contains(QLatin1String("Width: 620")) && info.contains(QLatin1String("Height: 780")),
        qPrintable(info));
    QVERIFY(info.contains(QLatin1String("Map State: IsViewable")));

    // The tray icon is embedded in the panel.
    const QString tree =
        run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    QRect iconArea;
    for (const QString& line : tree.split(QLatin1Char('\n'))) {
      if (line.contains(QLatin1String("\"agent-host\": (\"agent-host\"")) &&
          !line.contains(QLatin1String("Агент OSTRIVEL"))) {
        iconArea = absoluteGeometry(line);
      }
    }
    QVERIFY2(iconArea.isValid() && iconArea.width() < 64, qPrintable(tree));

    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    screen.save(scratch->filePath(QStringLiteral("screen.png")));
    const QColor green = host::statusColorValue(host::core::Tint::green);
    QTRY_VERIFY_WITH_TIMEOUT(
        countColor(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), iconArea, green) > 20,
        5000);
    QRect windowArea = absoluteGeometry(
        tree.split(QLatin1Char('\n')).filter(QStringLiteral("\"Агент OSTRIVEL ")).value(0));
    QVERIFY(windowArea.isValid());
    // The status dot of the card is green as well.
    QVERIFY(countColor(screen, windowArea, green) > 50);

    // Quitting as a logout does: the host ends and takes the agent with it.
    ::kill(static_cast<pid_t>(host.processId()), SIGTERM);
    QVERIFY(host.waitForFinished(10000));
    QCOMPARE(host.exitCode(), 0);
    const QStringList hostLines =
        logText().split(QLatin1Char('\n')).filter(QStringLiteral(" APP launch="));
    QVERIFY(hostLines.last().endsWith(QLatin1String(" app_terminate")));
    QVERIFY(!logText().contains(QLatin1String(" helper_exit ")));
    // No agent is left behind to hold the port.
    QTRY_VERIFY_WITH_TIMEOUT(!host::test::portAnswers(port), 5000);
    trayer.terminate();
    trayer.waitForFinished(5000);
  }

  void xServerGone_hostEndsAndTakesItsAgentWithIt() {
    // A display of its own, to lose.
    QProcess server;
    const QString lost = freeDisplay(display.mid(1).toInt() + 1);
    QVERIFY2(startXvfb(server, lost), "Xvfb is missing (scripts/setup.sh test installs it)");
    const int port = host::test::freeLoopbackPort();
    QProcess host;
    host.setProcessEnvironment(hostEnvironment(lost, QStringLiteral("lost-"), port));
    host.setProcessChannelMode(QProcess::ForwardedChannels);
    host.start(QStringLiteral(LUMIVEXORA_HOST_BINARY), {});
    const QString log =
        scratch->filePath(QStringLiteral("lost-state/lumivexora-print/LumivexoraPrint.log"));
    QTRY_VERIFY_WITH_TIMEOUT(fileText(log).contains(QLatin1String(" service_ready ")), 20000);
    const qint64 agent = host::test::spawnedAgentPid(host::test::HostHarness::hostMessagesOf(log));
    QVERIFY(agent > 0);

    server.kill();
    server.waitForFinished(5000);
    // A killed server leaves its lock file and socket behind in /tmp.
    QFile::remove(QStringLiteral("/tmp/.X%1-lock").arg(lost.mid(1)));
    QFile::remove(QStringLiteral("/tmp/.X11-unix/X%1").arg(lost.mid(1)));

    // Qt ends the program when its display connection breaks, without the quit path.
    QVERIFY(host.waitForFinished(15000));
    QTRY_VERIFY_WITH_TIMEOUT(host::test::processEnded(agent), 10000);
    QVERIFY(!host::test::portAnswers(port));
  }
};

int main(int argc, char** argv) {
  QTemporaryDir folder;
  folder.setAutoRemove(false);
  scratch = &folder;
  display = freeDisplay(90);
  QProcess server;
  if (!startXvfb(server, display)) {
    qCritical("Xvfb is missing (scripts/setup.sh test installs it)");
    return 1;
  }
  qputenv("DISPLAY", display.toUtf8());
  qputenv("QT_QPA_PLATFORM", "xcb");
  int result = 0;
  {
    QApplication application(argc, argv);
    DesktopTest test;
    result = QTest::qExec(&test, argc, argv);
  }
  server.terminate();
  server.waitForFinished(5000);
  if (result == 0) {
    folder.remove();
  } else {
    qWarning("scratch folder kept: %s", qPrintable(folder.path()));
  }
  return result;
}

#include "desktop_test.moc"
