#include "tests/support/manual_waiter.hpp"

namespace lumivexora::test {

void ManualWaiter::wait(signing::LoopEvents& events, std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    waits_.push_back(limit);
    waiting_ = &events;
    changed_.notify_all();
  }
  events.wait();
  std::lock_guard lock(mutex_);
  waiting_ = nullptr;
}

bool ManualWaiter::await_waits(std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waits_.size() >= count; });
}

void ManualWaiter::elapse() {
  std::lock_guard lock(mutex_);
  // The loop does not ask why its wait ended, so passing time is a wake-up.
  if (waiting_) waiting_->wake();
}

std::vector<std::chrono::milliseconds> ManualWaiter::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

}  // namespace lumivexora::test
