/*
 * Lets one hand-over run at a time: take() sets busy_ under mutex_, and destroying the returned
 * Held clears it and wakes the waiters. queue_silent() wakes nobody itself, so it has to be called
 * while the Held still exists.
 */
#include "agent/printing/hand_over_slot.hpp"

#include "agent/printing/print_backend.hpp"
#include "common/log.hpp"

namespace lumivexora::printing {

HandOverSlot::Held::~Held() {
  if (slot_) slot_->release();
}

void HandOverSlot::Held::queue_silent(std::exception_ptr failure) noexcept {
  std::lock_guard lock(slot_->mutex_);
  ++slot_->silences_;
  slot_->last_silence_ = std::move(failure);
}

HandOverSlot::Held HandOverSlot::take() {
  std::unique_lock lock(mutex_);
  // Only a silence reported during this wait counts: entering at 3 and waking at 4 rethrows the
  // failure, even if the slot is free.
  const std::uint64_t silences = silences_;
  const bool free =
      released_.wait_for(lock, wait_, [&] { return !busy_ || silences_ != silences; });
  if (silences_ != silences) std::rethrow_exception(last_silence_);
  if (!free) {
    log::warning("A print job waited " + std::to_string(wait_.count()) +
                 " ms for another job's hand-over to the queue and was not submitted");
    throw QueueSilent("Очередь печати не отвечает. Повторите печать позже");
  }
  busy_ = true;
  return Held(*this);
}

void HandOverSlot::release() noexcept {
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  released_.notify_all();
}

}  // namespace lumivexora::printing
