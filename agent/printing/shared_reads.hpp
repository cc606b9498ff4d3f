#pragma once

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
class SharedReads {
 public:
  explicit SharedReads(CommandRunner runner);
  SharedReads(const SharedReads&) = delete;
  SharedReads& operator=(const SharedReads&) = delete;

  // The result of a run of `arguments` that started after this call; the runner's errors
  // (time-out, a tool that cannot start) reach every caller that shared the run.
  CommandResult run(const std::vector<std::string>& arguments);

 private:
  struct Outcome {
    CommandResult result;
    std::exception_ptr error;
  };
  struct Command {
    std::uint64_t started = 0;   // runs started so far
    std::uint64_t finished = 0;  // number of the last run that ended
    bool running = false;
    std::shared_ptr<const Outcome> last;  // the outcome of run `finished`
    std::size_t callers = 0;              // callers inside run() for this command
  };

  CommandRunner runner_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::map<std::vector<std::string>, Command> commands_;  // guarded by mutex_
};

}  // namespace lumivexora::printing
