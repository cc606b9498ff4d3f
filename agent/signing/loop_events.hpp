#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace lumivexora::signing {

// The signing loop's two events: "poll now" (wake) and "end" (stop). Stop also wakes.
class LoopEvents {
 public:
  void wake();
  void clear_wake();
  void stop();
  bool stopped() const;
  // Blocks until the wake event is set or `limit` has passed; true when woken.
  bool wait_for(std::chrono::milliseconds limit);
  // Blocks until the wake event is set.
  void wait();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool wake_ = false;
  bool stop_ = false;
};

// How the loop spends its back-off. Production waits on the clock; tests decide themselves when
// time has passed, so no test sleeps through a back-off.
class LoopWaiter {
 public:
  virtual ~LoopWaiter() = default;
  // Returns when `events` is woken or `limit` has passed, whichever comes first.
  virtual void wait(LoopEvents& events, std::chrono::milliseconds limit) = 0;
};

// Waits on the steady clock.
std::shared_ptr<LoopWaiter> system_waiter();

}  // namespace lumivexora::signing
