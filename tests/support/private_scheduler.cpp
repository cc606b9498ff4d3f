/*
 * Runs a CUPS scheduler in a temporary folder for a single test. A start script brings up the
 * daemon and leaves its pid in a file; when a job limit is wanted, that daemon is stopped, its
 * configuration edited and a new one started as a direct child. Tools reach it through environment
 * variables that runner() sets for each command. pid_ names the daemon to signal, and stop_daemon
 * resets it to -1.
 */
#include "tests/support/private_scheduler.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/test_environment.hpp"

namespace lumivexora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Ended, or only a zombie that its parent (not us) has yet to reap.
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string status = text_of("/proc/" + std::to_string(pid) + "/status");
  // If the process ends between the two checks, its status reads as empty and this call still says
  // no; the next one sees it gone.
  return status.find("\nState:\tZ") != std::string::npos;
}

}  // namespace

PrivateScheduler::PrivateScheduler(Settings settings) {
  // mkdtemp writes the final name into this string, so it must be modifiable.
  std::string folder = "/tmp/lvcups-XXXXXX";
  if (!::mkdtemp(folder.data())) throw std::runtime_error("mkdtemp failed");
  folder_ = folder;
  const fs::path start = fs::path(LUMIVEXORA_SOURCE_DIR) / "scripts/test-env/cups/start.sh";
  const CommandResult started = run_command({"/bin/bash", start.string(), folder_.string()}, 60s);
  // Read before the exit code is judged, so that a daemon left by a failed start can be stopped.
  pid_ = std::stoi(text_of(folder_ / "cupsd.pid"));
  if (started.returncode != 0) {
    // A constructor that throws runs no destructor, so the daemon has to be stopped here.
    stop_daemon();
    throw std::runtime_error("the private scheduler did not start: " + started.stderr_text);
  }
  if (settings.max_jobs != 0) {
    // The queues are made; the setting needs a scheduler started with it.
    stop_daemon();
    const fs::path conf = folder_ / "cups/etc/cupsd.conf";
    std::string text = text_of(conf);
    const size_t line = text.find("\nMaxJobs ");
    // Replaces the line but keeps its newline: if `line` is 100 and the next newline 110, the nine
    // characters from 101 go.
    text.replace(line + 1, text.find('\n', line + 1) - line - 1,
                 "MaxJobs " + std::to_string(settings.max_jobs));
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(conf, std::ios::binary | std::ios::trunc) << text;
    start_daemon();
  }
}

PrivateScheduler::~PrivateScheduler() {
  stop_daemon();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

void PrivateScheduler::start_daemon() {
  const fs::path root = folder_ / "cups";
  // The paths are built before the fork, so the child need not allocate memory.
  const std::string conf = (root / "etc/cupsd.conf").string();
  const std::string files = (root / "etc/cups-files.conf").string();
  const std::string log = (root / "log/cupsd.out").string();
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr);
    ::_exit(127);
  }
  // With -f cupsd stays in the foreground, so the child's pid remains the daemon's.
  pid_ = child;
  const auto answers = [&] {
    const CommandResult r = runner(5s)({"/usr/bin/lpstat", "-r"});
    return r.stdout_text == "scheduler is running\n";
  };
  if (!eventually(answers, 10s)) {
    stop_daemon();
    throw std::runtime_error("the private scheduler did not answer: " + text_of(log));
  }
}

void PrivateScheduler::stop_daemon() {
  // kill() treats zero and negative pids as groups of processes, so they must not get past here.
  if (pid_ <= 0) return;
  // A stopped process would not act on SIGTERM until continued.
  if (paused_) resume();
  ::kill(pid_, SIGTERM);
  // Waits about 4 seconds at most: 200 rounds of 20 ms.
  for (int i = 0; i < 200 && !gone(pid_); ++i) {
    // Our own child is reaped here; one started by the start script belongs to nobody here.
    ::waitpid(pid_, nullptr, WNOHANG);
    std::this_thread::sleep_for(20ms);
  }
  ::waitpid(pid_, nullptr, WNOHANG);
  pid_ = -1;
}

CommandRunner PrivateScheduler::runner(std::chrono::milliseconds timeout) const {
  const EnvironmentOverrides environment = {{"CUPS_SERVER", (folder_ / "cups/cups.sock").string()},
                                            {"CUPS_SERVERROOT", (folder_ / "cups/etc").string()}};
  // Captures copies, so the runner does not depend on this object's lifetime.
  return [timeout, environment](const std::vector<std::string>& arguments) {
    return run_command(arguments, timeout, environment);
  };
}

CommandResult PrivateScheduler::run(const std::vector<std::string>& arguments) const {
  CommandResult result = runner()(arguments);
  EXPECT_EQ(result.returncode, 0) << arguments[0] << ": " << result.stderr_text;
  return result;
}

void PrivateScheduler::pause() {
  ::kill(pid_, SIGSTOP);
  // stop_daemon relies on this flag to know that it must resume first.
  paused_ = true;
}

void PrivateScheduler::resume() {
  ::kill(pid_, SIGCONT);
  paused_ = false;
}

}  // namespace lumivexora::test
