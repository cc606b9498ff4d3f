#include "tests/support/fake_print_backend.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/private_file.hpp"
#include "tests/support/scratch.hpp"

namespace lumivexora::test {

printing::PrinterList FakePrintBackend::printer_list() {
  std::lock_guard lock(mutex_);
  // The stored error isn't used up by throwing it: each listing fails until fail_listing_with() is
  // given a null pointer.
  if (listing_error_) std::rethrow_exception(listing_error_);
  printing::PrinterList list{{}, default_printer_};
  for (const auto& name : printers_) {
    printing::PrinterStatus printer{name};
    // A printer with no entry keeps the defaults of PrinterStatus. A state set for a name that
    // isn't in printers_ stays out of the list.
    if (const auto it = states_.find(name); it != states_.end()) {
      printer.state = it->second.first;
      printer.accepting_jobs = it->second.second;
    }
    list.printers.push_back(std::move(printer));
  }
  return list;
}

std::optional<printing::PrinterCapabilities> FakePrintBackend::printer_capabilities(
    const std::string& printer) {
  std::lock_guard lock(mutex_);
  const auto it = capabilities_.find(printer);
  // Looked up apart from printers_, so a listed printer may have no capabilities and an unlisted
  // one may have some.
  if (it == capabilities_.end()) return std::nullopt;
  return it->second;
}

std::string FakePrintBackend::submit_raw(const std::string& printer,
                                         const std::filesystem::path& file,
                                         const std::string& title) {
  std::lock_guard lock(mutex_);
  if (submit_error_) std::rethrow_exception(submit_error_);
  SubmittedJob job{printer, title, file, {}, 0};
  if (capture_files_) {
    job.bytes = files::read_all(file).value_or("<unreadable>");
    job.mode = mode_of(file);
  }
  submitted_.push_back(std::move(job));
  if (after_queueing_) after_queueing_();
  return printer + "-" + std::to_string(submitted_.size());
}

void FakePrintBackend::set_after_queueing(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  after_queueing_ = std::move(action);
}

std::string FakePrintBackend::job_status(const std::string& request_id) {
  std::lock_guard lock(mutex_);
  // Counted before the lookup, so queries for unknown ids count too.
  ++status_queries_;
  const auto it = statuses_.find(request_id);
  return it == statuses_.end() ? "unknown" : it->second;
}

void FakePrintBackend::cancel(const std::string& request_id) {
  std::lock_guard lock(mutex_);
  cancelled_.push_back(request_id);
}

void FakePrintBackend::set_printers(std::vector<std::string> names,
                                    std::optional<std::string> default_name) {
  std::lock_guard lock(mutex_);
  printers_ = std::move(names);
  default_printer_ = std::move(default_name);
}

void FakePrintBackend::set_printer_state(const std::string& printer, printing::PrinterState state,
                                         bool accepting_jobs) {
  std::lock_guard lock(mutex_);
  states_[printer] = {state, accepting_jobs};
}

void FakePrintBackend::set_capabilities(const std::string& printer,
                                        printing::PrinterCapabilities capabilities) {
  std::lock_guard lock(mutex_);
  capabilities_[printer] = std::move(capabilities);
}

void FakePrintBackend::fail_submissions_with(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  submit_error_ = std::move(error);
}

void FakePrintBackend::fail_listing_with(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  listing_error_ = std::move(error);
}

void FakePrintBackend::set_status(const std::string& request_id, const std::string& status) {
  std::lock_guard lock(mutex_);
  statuses_[request_id] = status;
}

void FakePrintBackend::set_capture_files(bool capture) {
  std::lock_guard lock(mutex_);
  capture_files_ = capture;
}

std::vector<SubmittedJob> FakePrintBackend::submitted() const {
  std::lock_guard lock(mutex_);
  return submitted_;
}

std::vector<std::string> FakePrintBackend::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

int FakePrintBackend::status_queries() const {
  std::lock_guard lock(mutex_);
  return status_queries_;
}

double ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

double ManualClock::monotonic() const {
  // Takes no lock itself: now() locks mutex_, and a std::mutex must not be locked twice by one
  // thread. Both readings are the same value, so advance() moves them together.
  return now();
}

void ManualClock::advance(double seconds) {
  std::lock_guard lock(mutex_);
  now_ += seconds;
}

}  // namespace lumivexora::test
