#pragma once

#include <string>
#include <string_view>

// The diagnostic log file, shared with the agent's output. The core makes the lines
// (diagnostic_log.h); the sink keeps them: one write each, whole or not at all, its size bounded
// by rotation (host/platform/ has the file's rules).
namespace host::core {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Appends whole lines; a log that cannot be written loses them silently.
  virtual void append(std::string_view lines) = 0;
  // Creates the folder and the empty file when missing; false when the file is not there after.
  virtual bool ensureFile() = 0;
  virtual std::string path() const = 0;
};

}  // namespace host::core
