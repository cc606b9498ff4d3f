/*
 * Gives the core monotonic seconds, UTC milliseconds and timers; a timer wraps a QTimer of its own
 * and belongs to the caller of make().
 */
#include "host/qt/qt_clock.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QTimer>

namespace host {
namespace {

class QtTimer final : public core::Timer {
 public:
  explicit QtTimer(std::function<void()> fired) {
    // timer_ is also the context, so the connection and its callback go with it.
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(fired));
  }
  void start(int milliseconds, core::Repeat repeat) override {
    // Set at each start, so one timer can fire once and later repeat.
    timer_.setSingleShot(repeat == core::Repeat::once);
    timer_.start(milliseconds);
  }
  void stop() override { timer_.stop(); }
  bool active() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};

}  // namespace

QtClock::QtClock(QObject* parent) : QObject(parent) {}

double QtClock::uptimeSeconds() const {
  // The deadline clock is the monotonic one (CLOCK_MONOTONIC on Linux).
  return static_cast<double>(QDeadlineTimer::current().deadlineNSecs()) / 1e9;
}

std::int64_t QtClock::utcMilliseconds() const {
  return QDateTime::currentMSecsSinceEpoch();
}

std::unique_ptr<core::Timer> QtClock::make(std::function<void()> fired) {
  return std::make_unique<QtTimer>(std::move(fired));
}

}  // namespace host
