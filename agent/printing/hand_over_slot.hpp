#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>

namespace lumivexora::printing {

// One hand-over to the queue at a time (payload file, the queue's checks, the submission), with
// a bounded wait for it. A submission that cannot have the slot within the wait gives up before
// anything is written; so do those that were waiting when the holder found the queue silent
// (they would only meet the same silence after it): they take the holder's failure.
class HandOverSlot {
 public:
  explicit HandOverSlot(std::chrono::milliseconds wait) : wait_(wait) {}
  HandOverSlot(const HandOverSlot&) = delete;
  HandOverSlot& operator=(const HandOverSlot&) = delete;

  class Held {
   public:
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held(Held&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }
    Held& operator=(Held&&) = delete;
    ~Held();
    // The queue did not answer this hand-over: `failure` goes to those waiting now.
    void queue_silent(std::exception_ptr failure) noexcept;

   private:
    friend class HandOverSlot;
    explicit Held(HandOverSlot& slot) : slot_(&slot) {}
    HandOverSlot* slot_;
  };

  // Waits for the slot. Throws the holder's failure when the queue fell silent meanwhile, and
  // QueueSilent when the wait runs out.
  Held take();

 private:
  void release() noexcept;

  const std::chrono::milliseconds wait_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool busy_ = false;
  std::uint64_t silences_ = 0;  // hand-overs so far that found the queue silent
  std::exception_ptr last_silence_;
};

}  // namespace lumivexora::printing
