#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "agent/signing/loop_events.hpp"

namespace lumivexora::test {

// The signing loop's waits with time standing still: each wait is recorded and lasts until the
// loop is woken or the test lets the time pass (elapse()). No test sleeps through a back-off.
class ManualWaiter final : public signing::LoopWaiter {
 public:
  void wait(signing::LoopEvents& events, std::chrono::milliseconds limit) override;

  // Blocks until the loop has begun its `count`-th wait; false after 10 seconds.
  bool await_waits(std::size_t count);
  // Ends the wait in progress as if its time had passed.
  void elapse();
  // The limits of all waits so far, oldest first.
  std::vector<std::chrono::milliseconds> waits() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::chrono::milliseconds> waits_;
  signing::LoopEvents* waiting_ = nullptr;
};

}  // namespace lumivexora::test
