/*
 * Collects log records in a vector through a sink that captures this object, so the destructor
 * takes the sink out before the mutex and the vector are destroyed.
 */
#include "tests/support/log_capture.hpp"

#include "common/log.hpp"

namespace lumivexora::test {

LogCapture::LogCapture() {
  log::set_sink([this](std::string_view record) {
    std::lock_guard lock(mutex_);
    records_.emplace_back(record);
  });
}

LogCapture::~LogCapture() {
  log::set_sink({});
}

std::vector<std::string> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> LogCapture::records_with(std::string_view text) const {
  std::vector<std::string> found;
  // records() returned a copy, so the strings can be moved out.
  for (auto& record : records()) {
    if (record.find(text) != std::string::npos) found.push_back(std::move(record));
  }
  return found;
}

}  // namespace lumivexora::test
