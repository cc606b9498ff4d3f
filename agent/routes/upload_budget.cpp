/*
 * Counts announced body bytes under one mutex: reserve adds them or refuses, and a reservation's
 * destructor takes them off through release.
 */
#include "agent/routes/upload_budget.hpp"

namespace lumivexora::agent {

std::optional<UploadBudget::Reservation> UploadBudget::reserve(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // Subtracting cannot wrap, since in_flight_ stays at or below limit_, while adding a huge bytes
  // could. With a limit of 100 and 70 in flight, 30 fits and 31 is refused.
  if (bytes > limit_ - in_flight_) return std::nullopt;
  in_flight_ += bytes;
  return Reservation(this, bytes);
}

std::uint64_t UploadBudget::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

void UploadBudget::release(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  in_flight_ -= bytes;
}

}  // namespace lumivexora::agent
