/*
 * Builds a log record completely before taking the lock, then hands it to the installed sink or,
 * without one, to stderr. One mutex guards both the replacement of the sink and the output, so
 * records from several threads do not mix.
 */
#include "common/log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace lumivexora::log {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> s;
  return s;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::info:
      return "INFO";
    case Level::warning:
      return "WARNING";
    case Level::error:
      return "ERROR";
  }
  return "INFO";
}

}  // namespace

std::string timestamp_now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // The milliseconds within the current second, taken from the same reading as the seconds so that
  // the two parts agree.
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  // Continues over strftime's terminating NUL; padding to three digits turns 7 ms into ",007".
  std::snprintf(text + n, sizeof text - n, ",%03d", static_cast<int>(millis));
  return text;
}

void write(Level level, std::string_view message, std::string_view details) {
  std::string record = timestamp_now();
  record += ' ';
  record += level_name(level);
  record += ' ';
  // Messages and details carry text from outside (paths, tool output, error texts): no control
  // character of theirs may end a record early or forge one.
  record += escaped(message, LineFeeds::escaped);
  record += '\n';
  if (!details.empty()) {
    record += escaped(details, LineFeeds::kept);
    // Details that already end in a line feed get no second one, so no blank line follows the
    // record.
    if (details.back() != '\n') record += '\n';
  }
  std::lock_guard lock(sink_mutex());
  if (sink()) {
    // The sink runs with the mutex held, so it must not call write() or set_sink() itself: the
    // mutex is not recursive.
    sink()(record);
    return;
  }
  std::fwrite(record.data(), 1, record.size(), stderr);
  std::fflush(stderr);
}

// An empty function removes the sink, and records go to stderr again.
void set_sink(std::function<void(std::string_view)> s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}

}  // namespace lumivexora::log
