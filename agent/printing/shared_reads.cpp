#include "agent/printing/shared_reads.hpp"

#include <utility>

namespace lumivexora::printing {

SharedReads::SharedReads(CommandRunner runner, std::chrono::milliseconds gathering)
    : runner_(std::move(runner)), gathering_(gathering) {}

CommandResult SharedReads::run(const std::vector<std::string>& arguments) {
  std::unique_lock lock(mutex_);
  const Entry entry = commands_.try_emplace(arguments).first;
  ++entry->second.callers;
  std::shared_ptr<const Outcome> outcome;
  try {
    outcome = outcome_for(lock, entry);
  } catch (...) {
    leave(entry);
    throw;
  }
  leave(entry);
  lock.unlock();
  if (outcome->error) std::rethrow_exception(outcome->error);
  return outcome->result;
}

std::shared_ptr<const SharedReads::Outcome> SharedReads::outcome_for(
    std::unique_lock<std::mutex>& lock, Entry entry) {
  Command& command = entry->second;
  const std::vector<std::string>& arguments = entry->first;
  // Any run numbered above those started by now begins after this call.
  const std::uint64_t wanted = command.started + 1;
  const std::uint64_t under_way = command.running ? command.started : 0;
  while (true) {
    if (command.finished >= wanted) return command.last;
    if (under_way != 0 && command.finished == under_way && command.last->timed_out) {
      return command.last;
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
    // Made before the run is marked as under way: nothing that fails from here on may leave the
    // mark behind for others to wait on.
    auto fresh = std::make_shared<Outcome>();
    command.running = true;
    const std::uint64_t number = ++command.started;
    lock.unlock();
    try {
      fresh->result = runner_(arguments);
    } catch (const CommandTimeout&) {
      fresh->error = std::current_exception();
      fresh->timed_out = true;
    } catch (...) {
      fresh->error = std::current_exception();
    }
    lock.lock();
    command.running = false;
    command.finished = number;
    command.last = fresh;
    ended_.notify_all();
    return fresh;
  }
}

void SharedReads::leave(Entry entry) noexcept {
  // The last caller out drops the result: nobody who arrives later may take it.
  if (--entry->second.callers == 0) commands_.erase(entry);
}

}  // namespace lumivexora::printing
