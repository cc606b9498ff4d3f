#pragma once

namespace lumivexora {

// Time as the services see it; tests pass a clock they move by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the Unix epoch, with fraction (wall clock).
  virtual double now() const = 0;
  // Seconds on a clock that never goes back (for intervals and expiry).
  virtual double monotonic() const = 0;
};

// The real clocks of the system.
const Clock& system_clock();

}  // namespace lumivexora
