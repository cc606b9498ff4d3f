#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/process.hpp"

namespace lumivexora::printing {

// Runs read-only commands so that callers asking for the same command at the same time share
// one run: a caller gets the result of a run that started after it called, never an older one.
// While a run is under way, callers that arrived after it started wait for it to end and then
// share the next run. A result is kept only while callers that waited for it have not taken it.
// Many status requests of a busy page thus cost one tool run per round instead of one each.
//
// A run that the runner cut off for taking too long answers everyone who was waiting for it,
// also those who arrived during it and would otherwise wait for the next run: the scheduler did
// not answer after they asked, which is news to them too, and no caller waits for two time-outs.
//
// With a gathering pause, a run of a command starts no sooner than that pause after the start of
// the one before: callers arriving one after another (a page polling each job of a batch in
// turn) then share runs too, at the price of waiting up to the pause. A caller after a quiet
// spell longer than the pause starts its run at once.
class SharedReads {
 public:
  explicit SharedReads(CommandRunner runner,
                       std::chrono::milliseconds gathering = std::chrono::milliseconds(0));
  SharedReads(const SharedReads&) = delete;
  SharedReads& operator=(const SharedReads&) = delete;

  // The result of a run of `arguments` that started after this call, or the time-out of the run
  // under way at the call; the runner's errors (time-out, a tool that cannot start) reach every
  // caller that shared the run. Whatever it throws, no other caller is left waiting.
  CommandResult run(const std::vector<std::string>& arguments);

 private:
  using Instant = std::chrono::steady_clock::time_point;
  struct Outcome {
    CommandResult result;
    std::exception_ptr error;
    bool timed_out = false;  // error is the runner's CommandTimeout
  };
  struct Command {
    std::uint64_t started = 0;   // runs started so far
    std::uint64_t finished = 0;  // number of the last run that ended
    bool running = false;
    std::shared_ptr<const Outcome> last;  // the outcome of run `finished`
    std::size_t callers = 0;              // callers inside run() for this command
  };

  using Entry = std::map<std::vector<std::string>, Command>::iterator;
  // Waits for, or makes, the outcome this caller may take. Holds `lock` on return and on throw.
  std::shared_ptr<const Outcome> outcome_for(std::unique_lock<std::mutex>& lock, Entry entry);
  // The caller leaves; the last one out drops the result. Needs the lock.
  void leave(Entry entry) noexcept;

  CommandRunner runner_;
  const std::chrono::milliseconds gathering_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::map<std::vector<std::string>, Command> commands_;  // guarded by mutex_
  // When each command's last run started; only kept with a gathering pause, and only for the
  // few fixed listings that use one. Guarded by mutex_.
  std::map<std::vector<std::string>, Instant> last_start_;
};

}  // namespace lumivexora::printing
