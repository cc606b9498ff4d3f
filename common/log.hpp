#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/log_escape.hpp"

// The program's log: one line per record on standard error,
// "2025-03-01 14:05:09,123 INFO message", details (if any) on the following lines. Both go
// through escaped() (log_escape.hpp).
namespace lumivexora::log {

enum class Level { info, warning, error };

void write(Level level, std::string_view message, std::string_view details = {});
inline void info(std::string_view message) {
  write(Level::info, message);
}
inline void warning(std::string_view message) {
  write(Level::warning, message);
}
inline void error(std::string_view message, std::string_view details = {}) {
  write(Level::error, message, details);
}

// Replaces the standard-error sink (whole formatted records, line end included);
// an empty function restores standard error. For tests.
void set_sink(std::function<void(std::string_view record)> sink);

// Local time as "YYYY-MM-DD HH:MM:SS,mmm".
std::string timestamp_now();

}  // namespace lumivexora::log
