/*
 * Reads the system's wall and steady clocks as fractional seconds through one shared, stateless
 * object; the two readings count from different origins and cannot be mixed.
 */
#include "common/clock.hpp"

#include <chrono>

namespace lumivexora {
namespace {

class SystemClock final : public Clock {
 public:
  double now() const override {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
  }
  double monotonic() const override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace lumivexora
