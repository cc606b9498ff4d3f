#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "agent/errors.hpp"

namespace lumivexora::printing {

// What a printer reports about itself; either member may be unknown.
struct PrinterCapabilities {
  std::optional<std::string> make_and_model;
  std::optional<int> dpi;  // 203 or 300
};

// What a queue is doing: "idle", "printing" (a job is being printed) or "stopped" (paused or
// disabled: jobs wait in it and nothing comes out).
enum class PrinterState { idle, printing, stopped };
std::string_view to_text(PrinterState state);

// One printer of the system as the queue reports it at the moment of asking.
struct PrinterStatus {
  std::string name;
  PrinterState state = PrinterState::idle;
  bool accepting_jobs = true;  // false: the queue refuses new jobs
};

// The system's printers, sorted by name, and the default one when it is among them.
struct PrinterList {
  std::vector<PrinterStatus> printers;
  std::optional<std::string> default_printer;
};

// Thrown by cancel() when the queue refuses because the job has already left it; what() is the
// queue's own words, for the log.
class JobAlreadyFinished : public std::runtime_error {
 public:
  // cancelled: cancelled in the queue by someone else; completed: printed, aborted or purged.
  enum class Ending { completed, cancelled };
  JobAlreadyFinished(Ending ending, const std::string& detail)
      : std::runtime_error(detail), ending_(ending) {}
  Ending ending() const noexcept { return ending_; }

 private:
  Ending ending_;
};

// The queue did not answer the checks before a hand-over in time: nothing was queued, and the
// next submission would only wait as long.
struct QueueSilent : agent::PreSubmissionError {
  using agent::PreSubmissionError::PreSubmissionError;
};

// The system print queue (CUPS or the Windows spooler). Failures are thrown: PreSubmissionError
// when the job certainly did not reach the queue, anything else when it may have. submit_raw is
// called for one job at a time; cancel and the reads (printer_list, printer_capabilities,
// job_status) may run on several threads at once, also beside a submission.
class PrintBackend {
 public:
  virtual ~PrintBackend() = default;
  // Every printer with its state, read afresh at each call in as few looks at the system as it
  // allows. Throws std::runtime_error with a message for the user when the system cannot say.
  virtual PrinterList printer_list() = 0;
  virtual std::optional<PrinterCapabilities> printer_capabilities(const std::string& printer) = 0;
  // Hands an already validated job file to the queue as a raw job; returns the request id.
  virtual std::string submit_raw(const std::string& printer, const std::filesystem::path& file,
                                 const std::string& title) = 0;
  // "printing", "complete", "unknown" (and on Windows also "cancelled", "error").
  virtual std::string job_status(const std::string& request_id) = 0;
  virtual void cancel(const std::string& request_id) = 0;
};

// The backend of this platform: the Windows spooler on Windows, CUPS elsewhere.
std::unique_ptr<PrintBackend> system_print_backend();

}  // namespace lumivexora::printing
