#include "agent/printing/shared_reads.hpp"

#include <utility>

namespace lumivexora::printing {

SharedReads::SharedReads(CommandRunner runner, std::chrono::milliseconds gathering)
    : runner_(std::move(runner)), gathering_(gathering) {}

CommandResult SharedReads::run(const std::vector<std::string>& arguments) {
  std::unique_lock lock(mutex_);
  auto entry = commands_.try_emplace(arguments).first;
  Command& command = entry->second;
  ++command.callers;
  // Any run numbered above those started by now begins after this call.
  const std::uint64_t wanted = command.started + 1;
  std::shared_ptr<const Outcome> outcome;
  while (!outcome) {
    if (command.finished >= wanted) {
      outcome = command.last;
      continue;
    }
    if (command.running) {
      ended_.wait(lock);
      continue;
    }
    if (gathering_.count() > 0) {
      const auto last = last_start_.find(arguments);
      if (last != last_start_.end() &&
          std::chrono::steady_clock::now() < last->second + gathering_) {
        // Whoever wakes first starts the run; the others then find it running.
        ended_.wait_until(lock, last->second + gathering_);
        continue;
      }
      last_start_[arguments] = std::chrono::steady_clock::now();
    }
    command.running = true;
    const std::uint64_t number = ++command.started;
    lock.unlock();
    auto fresh = std::make_shared<Outcome>();
    try {
      fresh->result = runner_(arguments);
    } catch (...) {
      fresh->error = std::current_exception();
    }
    lock.lock();
    command.running = false;
    command.finished = number;
    command.last = fresh;
    ended_.notify_all();
    outcome = std::move(fresh);
  }
  // The last caller out drops the result: nobody who arrives later may take it.
  if (--command.callers == 0) commands_.erase(entry);
  lock.unlock();
  if (outcome->error) std::rethrow_exception(outcome->error);
  return outcome->result;
}

}  // namespace lumivexora::printing
