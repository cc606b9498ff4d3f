#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace lumivexora::test {

// Takes the agent's log records for as long as it lives, instead of standard error; the sink is
// given back however the test leaves the scope.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Whole records ("<time> LEVEL message\n", details after), oldest first.
  std::vector<std::string> records() const;
  // The records holding `text`.
  std::vector<std::string> records_with(std::string_view text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> records_;
};

}  // namespace lumivexora::test
