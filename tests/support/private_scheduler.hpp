#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <filesystem>

#include "common/process.hpp"

// A CUPS scheduler of one test's own, with the queues of the shared test scheduler
// (scripts/test-env/cups/start.sh: Lumi_Raw, Lumi_Held, Lumi_Rejecting, ...) and settings the
// shared one must not have: a small job limit, or a scheduler that stops answering.
namespace lumivexora::test {

class PrivateScheduler {
 public:
  struct Settings {
    // CUPS's MaxJobs: the jobs it keeps, active and finished; 0 keeps every job.
    int max_jobs = 0;
  };

  // Starts it in a scratch folder of its own and waits until it answers. Throws
  // std::runtime_error with its log when it does not come up.
  explicit PrivateScheduler(Settings settings);
  // Lets it go on if paused, stops it and waits for its end.
  ~PrivateScheduler();
  PrivateScheduler(const PrivateScheduler&) = delete;
  PrivateScheduler& operator=(const PrivateScheduler&) = delete;

  // run_command against this scheduler, cut off after `timeout`.
  CommandRunner runner(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Runs a CUPS tool against it (an absolute path first), failing the test on a non-zero exit.
  CommandResult run(const std::vector<std::string>& arguments) const;
  // SIGSTOP: the scheduler stops answering and every tool that asks it waits; resume() (SIGCONT)
  // lets it go on.
  void pause();
  void resume();
  pid_t pid() const { return pid_; }
  // Its scratch folder; the scheduler's own files are under cups/ (cups/cups.sock, cups/etc).
  const std::filesystem::path& folder() const { return folder_; }

 private:
  void start_daemon();
  void stop_daemon();

  // Short, for the scheduler's socket path: /tmp/lvcups-XXXXXX.
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  bool paused_ = false;
};

}  // namespace lumivexora::test
