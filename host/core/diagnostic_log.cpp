/*
 * Builds one log line from a wall-clock stamp, the launch id, the seconds since launch and an
 * escaped message, and hands it to the sink as one piece. The formatting functions take their
 * times as arguments and read no clock; the class supplies both readings at each write.
 */
#include "host/core/diagnostic_log.h"

#include <chrono>
#include <cstdio>

#include "common/log.hpp"

namespace host::core {
namespace diagnostic_log {

std::string timestamp(std::int64_t utcMilliseconds) {
  using namespace std::chrono;
  const sys_time<milliseconds> when{milliseconds(utcMilliseconds)};
  // Rounds down, not towards zero, so the time of day is never negative: -1 ms gives 1969-12-31
  // and 23:59:59.999.
  const sys_days day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{when - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

std::string line(std::int64_t utcMilliseconds, std::string_view launchId, double elapsedSeconds,
                 std::string_view message) {
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.3f", elapsedSeconds);
  std::string text = timestamp(utcMilliseconds);
  text.append(" APP launch=").append(launchId).append(" elapsed_s=").append(elapsed);
  text += ' ';
  text += lumivexora::log::escaped(message, lumivexora::log::LineFeeds::escaped);
  // Added after the escaping, so it stays a real line feed.
  text += '\n';
  return text;
}

}  // namespace diagnostic_log

DiagnosticLog::DiagnosticLog(LogSink& sink, const Clock& clock, std::string launchId)
    : sink_(sink),
      clock_(clock),
      launchId_(std::move(launchId)),
      launchUptime_(clock.uptimeSeconds()) {}

void DiagnosticLog::write(std::string_view message) {
  // The elapsed time comes from uptime, so setting the wall clock does not disturb it: created at
  // 100.0 s, a write at 102.5 s says 2.500.
  sink_.append(diagnostic_log::line(clock_.utcMilliseconds(), launchId_,
                                    clock_.uptimeSeconds() - launchUptime_, message));
}

}  // namespace host::core
