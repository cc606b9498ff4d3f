#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/printing/print_backend.hpp"
#include "common/clock.hpp"

// A print queue in memory for print-service tests and benchmarks: it records what it was asked
// and answers what the test configured. Safe to call from several threads.
namespace lumivexora::test {

struct SubmittedJob {
  std::string printer;
  std::string title;
  std::filesystem::path file;
  std::string bytes;  // the file's content when the queue was asked
  unsigned mode = 0;  // the file's permission bits then
};

class FakePrintBackend : public printing::PrintBackend {
 public:
  printing::PrinterList printer_list() override;
  std::optional<printing::PrinterCapabilities> printer_capabilities(
      const std::string& printer) override;
  std::string submit_raw(const std::string& printer, const std::filesystem::path& file,
                         const std::string& title) override;
  std::string job_status(const std::string& request_id) override;
  void cancel(const std::string& request_id) override;

  // Configuration, set before use.
  void set_printers(std::vector<std::string> names, std::optional<std::string> default_name);
  // A printer's state and acceptance; idle and accepting unless set.
  void set_printer_state(const std::string& printer, printing::PrinterState state,
                         bool accepting_jobs);
  void set_capabilities(const std::string& printer, printing::PrinterCapabilities capabilities);
  // The next submissions throw this error instead of queueing.
  void fail_submissions_with(std::exception_ptr error);
  void fail_listing_with(std::exception_ptr error);
  void set_status(const std::string& request_id, const std::string& status);
  // Whether submit_raw reads the file back (off to measure the service alone).
  void set_capture_files(bool capture);
  // Runs after each job is queued, before submit_raw returns (to change the world just then).
  void set_after_queueing(std::function<void()> action);

  // What happened.
  std::vector<SubmittedJob> submitted() const;
  std::vector<std::string> cancelled() const;
  int status_queries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> printers_ = {"Label"};
  std::optional<std::string> default_printer_;
  std::map<std::string, std::pair<printing::PrinterState, bool>> states_;
  std::map<std::string, printing::PrinterCapabilities> capabilities_;
  std::exception_ptr submit_error_;
  std::exception_ptr listing_error_;
  std::map<std::string, std::string> statuses_;
  bool capture_files_ = true;
  std::function<void()> after_queueing_;
  std::vector<SubmittedJob> submitted_;
  std::vector<std::string> cancelled_;
  int status_queries_ = 0;
};

// A wall clock that moves only when told.
class ManualClock : public Clock {
 public:
  explicit ManualClock(double start = 1'700'000'000.25) : now_(start) {}
  double now() const override;
  double monotonic() const override;
  void advance(double seconds);

 private:
  mutable std::mutex mutex_;
  double now_;
};

}  // namespace lumivexora::test
