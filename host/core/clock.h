#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// Time as the core sees it. Every interval is measured on the uptime clock (it stands still while
// the computer sleeps); the wall clock only stamps log lines. Timers fire on the shell's main
// thread, never inside the call that started them.
namespace host::core {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds the machine has been awake (monotonic).
  virtual double uptimeSeconds() const = 0;
  // Milliseconds since the Unix epoch, UTC.
  virtual std::int64_t utcMilliseconds() const = 0;
};

enum class Repeat { once, every };

// One timer. Destroying it stops it: its callback never runs after that.
class Timer {
 public:
  virtual ~Timer() = default;
  // (Re)starts it: `fired` runs `milliseconds` from now, and again every `milliseconds` when
  // `repeat` is every, until `stop`.
  virtual void start(int milliseconds, Repeat repeat = Repeat::once) = 0;
  virtual void stop() = 0;
  virtual bool active() const = 0;
};

class Timers {
 public:
  virtual ~Timers() = default;
  // A stopped timer that calls `fired` whenever it fires.
  virtual std::unique_ptr<Timer> make(std::function<void()> fired) = 0;
};

}  // namespace host::core
