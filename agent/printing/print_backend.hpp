#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumivexora::printing {

// What a printer reports about itself; either member may be unknown.
struct PrinterCapabilities {
  std::optional<std::string> make_and_model;
  std::optional<int> dpi;  // 203 or 300
};

// The system print queue (CUPS or the Windows spooler). Failures are thrown: PreSubmissionError
// when the job certainly did not reach the queue, anything else when it may have.
class PrintBackend {
 public:
  virtual ~PrintBackend() = default;
  virtual std::vector<std::string> list_printers() = 0;
  virtual std::optional<std::string> default_printer() = 0;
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
