// The verified update download against curl + sha256sum, on the same 300 MiB package from the
// same local HTTPS server in the same run, and the host's peak resident memory while it runs.
//
//   update_download_bench [rounds]    (root: it takes port 443 in a network namespace of its own)
//
// The server runs in a child process, so the figures of this process are the host's alone.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>

#include "host/core/diagnostic_log.h"
#include "host/core/update_controller.h"
#include "host/platform/log_file_posix.h"
#include "host/platform/package_store_posix.h"
#include "host/qt/qt_clock.h"
#include "host/qt/shell_settings.h"
#include "host/qt/update_transfer.h"
#include "tests/host/support/host_harness.h"
#include "tests/host/support/private_network.h"
#include "tests/host/support/update_server.h"

namespace {

constexpr qint64 kSize = 300LL * 1024 * 1024;
const QString kVersion = QStringLiteral("999.0");
const QString kName = QStringLiteral("OSTRIVEL-Agent-999.0-Linux-x86_64.deb");
// Initialised at start-up from kName, so it has to stay below it: globals in one file are set up
// in the order they are defined.
const QString kUrl = QStringLiteral("https://localhost/downloads/print-agent/") + kName;

// kB of a /proc/self/status field.
qint64 statusKiB(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  status.open(QIODevice::ReadOnly);
  for (const QByteArray& line : status.readAll().split('\n')) {
    // `field` carries its colon. For "VmHWM:\t  204800 kB" the cut and trim leave "204800 kB", and
    // the first word gives 204800.
    if (line.startsWith(field))
      return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
  }
  // Reached when the field is absent and also when the file could not be read, since the split
  // text then holds no matching line.
  return -1;
}

// Writing 5 to clear_refs makes the kernel lower VmHWM to the current resident size. Without this
// a later round would report the highest peak of all rounds before it.
void resetPeak() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

// CPU seconds this process has used, all threads.
double cpuSeconds() {
  // RUSAGE_SELF leaves out child processes, so the forked server, curl and sha256sum do not count.
  // User and system time are added: 2 s + 1 s and 300000 us + 400000 us give 3.7.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double seconds(const QElapsedTimer& t) {
  return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// Runs the update server until the parent closes `control`; sends the CA file's path first.
[[noreturn]] void serve(int report, int control) {
  host::test::UpdateServer server(443);
  // Exiting here closes the report pipe without a line, which the parent sees as an empty CA path
  // and gives up.
  if (!server.started()) {
    std::fprintf(stderr, "server: %s\n", qPrintable(server.startError()));
    ::_exit(1);
  }
  // Digest and served body are both generated from kSize; if the two sizes differed, the manifest
  // would no longer describe the package.
  const QString digest = host::test::generatedSha256(kSize);
  const QByteArray manifest =
      QStringLiteral(
          "{\"version\":\"%1\",\"builds\":{\"linux-x86_64\":{\"filename\":\"%2\","
          "\"url\":\"%3\",\"sha256\":\"%4\"}}}")
          .arg(kVersion, kName, kUrl, digest)
          .toUtf8();
  server.serve("/downloads/print-agent/latest-linux.json",
               host::test::ServedAnswer::json(manifest));
  server.serve("/downloads/print-agent/" + kName.toUtf8(),
               host::test::ServedAnswer::generated(kSize));
  // Sent only after both paths are registered, so the parent cannot ask for the manifest too
  // early. The newline marks the end of the path for the parent's read loop.
  const QByteArray line = server.caFile().toUtf8() + '\n';
  (void)::write(report, line.constData(), static_cast<size_t>(line.size()));
  // Blocks until the last write end of the control pipe is closed. That also happens when the
  // parent returns early on an error, so the server does not outlive it.
  char byte = 0;
  (void)::read(control, &byte, 1);
  ::_exit(0);
}

// One round's figures: times in seconds, memory in KiB. The ratio is host / (curl + sha256sum),
// because the host's time covers both download and verification.
struct Round {
  double host = 0;
  double hostCpu = 0;
  double curl = 0;
  double sha256sum = 0;
  qint64 peakAboveIdleKiB = 0;
};

}  // namespace

// Keeps the update row; shows nothing.
class BenchPresenter final : public host::core::Presenter {
 public:
  // Overwritten by each showUpdateRow; main polls it to see the offer and prints its text when a
  // wait fails.
  host::core::UpdateRowView row;
  void showStatus(const host::core::StatusView&) override {}
  void showRefreshing(bool) override {}
  void showPrinters(const std::vector<std::string>&, const std::string&) override {}
  void showPrintersNote(const std::string&) override {}
  void showSigningLine(const std::string&) override {}
  void showSigningButton(const host::core::ButtonView&) override {}
  void showUpdateRow(const host::core::UpdateRowView& shown) override { row = shown; }
  void showLoginItem(const host::core::LoginItemView&) override {}
  void showWindow() override {}
  void alert(const std::string&, const std::string& message,
             std::function<void()> closed) override {
    std::fprintf(stderr, "alert: %s\n", message.c_str());
    // Nobody can dismiss the alert, so it counts as closed at once. The check matters because
    // calling an empty std::function throws.
    if (closed) closed();
  }
  void confirm(const host::core::Confirmation&, std::function<void(bool)> answered) override {
    answered(false);
  }
};

int main(int argc, char** argv) {
  // Comes before the fork so that the child inherits the same network namespace and both sides
  // share one localhost.
  const QString problem = host::test::enterPrivateNetwork();
  if (!problem.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(problem));
    return 1;
  }
  // Text that is not a number, or 0, becomes one round, so the results are not empty when the
  // median and the maximum are taken below.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  int toParent[2];
  int toChild[2];
  if (::pipe(toParent) != 0 || ::pipe(toChild) != 0) return 1;
  // Forked before QApplication exists, so the child carries no copy of the GUI state.
  const pid_t server = ::fork();
  // Each side closes the pipe ends it does not use. If the child kept its copy of toChild[1], its
  // read would not see end of file and the final waitpid would hang.
  if (server == 0) {
    ::close(toParent[0]);
    ::close(toChild[1]);
    serve(toParent[1], toChild[0]);
  }
  ::close(toParent[1]);
  ::close(toChild[0]);
  QByteArray caFile;
  char c = 0;
  while (::read(toParent[0], &c, 1) == 1 && c != '\n') caFile += c;
  if (caFile.isEmpty()) return 1;

  // Has to be set before QApplication is constructed, which is when the platform plugin is chosen;
  // no display is needed then.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QTemporaryDir scratch;
  const QString downloads = scratch.filePath(QStringLiteral("Downloads"));
  QDir().mkpath(downloads);

  host::core::Settings settings =
      host::settingsForThisBuild(QProcessEnvironment::systemEnvironment(), 0);
  settings.updateHost = "localhost";
  settings.updateManifestUrl = "https://localhost/downloads/print-agent/latest-linux.json";
  host::test::FakePlatform platform;
  platform.downloads = downloads;
  platform.cache = scratch.filePath(QStringLiteral("cache"));
  host::test::FakePlatform* fake = &platform;
  BenchPresenter presenter;
  host::QtClock timers;
  host::FileLogSink sink(scratch.filePath(QStringLiteral("host.log")));
  host::core::DiagnosticLog log(sink, timers, "BENCH");
  host::QtUpdateServer updateServer(QString::fromStdString(settings.appVersion),
                                    QString::fromUtf8(caFile), 10000, 600000);
  host::PosixPackageStore packages(platform.cache + QStringLiteral("/updates"), downloads);
  // Declared after the objects it is given, so it is destroyed before them.
  host::core::UpdateController updates(settings, updateServer, packages, presenter, platform,
                                       timers, log);
  updates.start();
  const auto offered = [&presenter] {
    // Compares the exact button title; if the label changes in the host, the wait below runs into
    // its 20 s limit.
    return presenter.row.button.title == "Скачать обновление" && presenter.row.button.enabled;
  };
  if (!QTest::qWaitFor(offered, 20000)) {
    std::fprintf(stderr, "no update offered: %s\n", presenter.row.text.c_str());
    return 1;
  }
  QTest::qWait(200);
  // Only printed for reference. Each round subtracts its own `before`, as resident memory may have
  // grown since.
  const qint64 idleKiB = statusKiB("VmRSS:");

  QList<Round> results;
  for (int i = 0; i < rounds; ++i) {
    Round round;
    resetPeak();
    const qint64 before = statusKiB("VmRSS:");
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    updates.buttonPressed();
    // The list is not cleared between rounds, so round i waits for i + 1 entries. qWaitFor keeps
    // the event loop running, which lets the transfer proceed meanwhile.
    if (!QTest::qWaitFor([&] { return fake->revealed.size() == i + 1; }, 600000)) {
      std::fprintf(stderr, "download failed: %s\n", presenter.row.text.c_str());
      return 1;
    }
    round.host = seconds(clock);
    round.hostCpu = cpuSeconds() - cpuBefore;
    // With 61440 KiB before and a peak of 71680 KiB, this gives 10240 KiB, printed as +10.0 MiB.
    round.peakAboveIdleKiB = statusKiB("VmHWM:") - before;
    QFile::remove(fake->revealed.last());

    const QString copy = scratch.filePath(QStringLiteral("curl-copy"));
    clock.restart();
    // A curl that cannot start or crashes yields a negative code, so it ends the run just like a
    // failed transfer.
    if (QProcess::execute(QStringLiteral("curl"),
                          {QStringLiteral("-sS"), QStringLiteral("--cacert"),
                           QString::fromUtf8(caFile), QStringLiteral("-o"), copy, kUrl}) != 0) {
      return 1;
    }
    round.curl = seconds(clock);
    clock.restart();
    QProcess sum;
    sum.start(QStringLiteral("sha256sum"), {copy});
    // -1 means no time limit. The printed digest is not read; only the time counts.
    sum.waitForFinished(-1);
    round.sha256sum = seconds(clock);
    QFile::remove(copy);
    results << round;
    std::printf(
        "round %d: host download+verify %.2f s (CPU %.2f s); curl -o %.2f s + sha256sum %.2f s = "
        "%.2f s; ratio %.2f; host peak RSS %+.1f MiB over its idle %.1f MiB\n",
        i + 1, round.host, round.hostCpu, round.curl, round.sha256sum, round.curl + round.sha256sum,
        round.host / (round.curl + round.sha256sum), round.peakAboveIdleKiB / 1024.0,
        idleKiB / 1024.0);
    // Shows each round as it finishes, even when stdout is a file or pipe and therefore fully
    // buffered.
    std::fflush(stdout);
  }
  std::sort(results.begin(), results.end(), [](const Round& a, const Round& b) {
    return a.host / (a.curl + a.sha256sum) < b.host / (b.curl + b.sha256sum);
  });
  // Three rounds give index 1, the middle one; four give index 2, the slower of the two middle
  // ratios.
  const Round& median = results.at(results.size() / 2);
  std::printf("median ratio host / (curl + sha256sum): %.2f; worst peak above idle: %.1f MiB\n",
              median.host / (median.curl + median.sha256sum),
              std::max_element(
                  results.begin(), results.end(),
                  [](const Round& a, const Round& b) {
                    // Looks at all rounds, so the worst peak may come from a different round than
                    // the median ratio.
                    return a.peakAboveIdleKiB < b.peakAboveIdleKiB;
                  })->peakAboveIdleKiB /
                  1024.0);

  ::close(toChild[1]);
  ::waitpid(server, nullptr, 0);
  // The ratio and the peak do not affect the exit status; 1 is returned for a failed setup,
  // download or curl run.
  return 0;
}
