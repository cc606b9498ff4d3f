/*
 * Carries wake and stop signals between threads through two flags under one mutex and a condition
 * variable, and supplies a waiter that blocks on them.
 */
#include "agent/signing/loop_events.hpp"

namespace lumivexora::signing {
namespace {

class SystemWaiter final : public LoopWaiter {
 public:
  void wait(LoopEvents& events, std::chrono::milliseconds limit) override {
    events.wait_for(limit);
  }
};

}  // namespace

void LoopEvents::wake() {
  std::lock_guard lock(mutex_);
  wake_ = true;
  changed_.notify_all();
}

void LoopEvents::clear_wake() {
  std::lock_guard lock(mutex_);
  wake_ = false;
}

void LoopEvents::stop() {
  std::lock_guard lock(mutex_);
  stop_ = true;
  // Both waits test only wake_, so stop must set it to end them. clear_wake() leaves stop_ set.
  wake_ = true;
  changed_.notify_all();
}

bool LoopEvents::stopped() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

bool LoopEvents::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate ignores spurious wake-ups and returns at once if the flag was set earlier.
  return changed_.wait_for(lock, limit, [this] { return wake_; });
}

void LoopEvents::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return wake_; });
}

std::shared_ptr<LoopWaiter> system_waiter() {
  return std::make_shared<SystemWaiter>();
}

}  // namespace lumivexora::signing
