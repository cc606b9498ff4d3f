#pragma once

#include <QObject>

#include "host/core/clock.h"

namespace host {

// The core's clock and timers on Qt's: the monotonic clock (on Linux it stands still while the
// machine sleeps) and QTimer on the main thread.
class QtClock final : public QObject, public core::Clock, public core::Timers {
 public:
  explicit QtClock(QObject* parent = nullptr);

  double uptimeSeconds() const override;
  std::int64_t utcMilliseconds() const override;
  std::unique_ptr<core::Timer> make(std::function<void()> fired) override;
};

}  // namespace host
