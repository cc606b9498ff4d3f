#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/core/clock.h"
#include "host/core/log_sink.h"

// The host's lines of the diagnostic log (logDiagnostic): "<timestamp> APP launch=<id>
// elapsed_s=<%.3f> <message>", the message escaped by the common rule (no text from outside can
// end a line or forge one).
namespace host::core {

namespace diagnostic_log {
// ISO 8601 in UTC with milliseconds: 2025-01-31T09:15:02.123Z.
std::string timestamp(std::int64_t utcMilliseconds);
// One whole line, with its line feed.
std::string line(std::int64_t utcMilliseconds, std::string_view launchId, double elapsedSeconds,
                 std::string_view message);
}  // namespace diagnostic_log

class DiagnosticLog {
 public:
  // The launch began at the clock's uptime now.
  DiagnosticLog(LogSink& sink, const Clock& clock, std::string launchId);

  // One host line for `message`; a log that cannot be written loses it.
  void write(std::string_view message);
  double launchUptime() const { return launchUptime_; }
  LogSink& sink() { return sink_; }

 private:
  LogSink& sink_;
  const Clock& clock_;
  std::string launchId_;
  double launchUptime_;
};

}  // namespace host::core
