#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/printing/print_backend.hpp"
#include "agent/printing/spooler_api.hpp"

namespace lumivexora::printing {

// A request id of this backend: "win:", the spooler job id, ":", the printer name (which may
// itself hold ":").
std::string windows_request_id(const std::string& printer, std::uint32_t job_id);

struct WindowsRequest {
  std::string printer;
  std::uint32_t job_id = 0;
};
// Takes a request id apart. Throws agent::InvalidInput "Некорректный номер задания Windows"
// unless it is "win:", digits, ":" and at least one more character.
WindowsRequest parse_windows_request_id(const std::string& request_id);

// The print queue of Windows, through the spooler interface. Every printer handle it opens is
// closed again; a failure to close is logged, never thrown.
class WindowsBackend final : public PrintBackend {
 public:
  // Throws std::runtime_error "Компонент печати Windows не установлен" when `api` is null.
  explicit WindowsBackend(std::unique_ptr<SpoolerApi> api);

  // Local and connected printers, trimmed, distinct, sorted, each with its state from one
  // enumeration, and the default printer when it is listed (a spooler failure there counts as
  // none). A printer paused or in trouble (error, offline, paper, door) is stopped; one with jobs
  // is printing; one being deleted takes no jobs. Spooler errors of the enumeration pass on.
  PrinterList printer_list() override;
  // The names of printer_list(), without asking for the default.
  std::vector<std::string> list_printers();
  // Driver name (or printer name) and 203/300 dpi from the device mode; null members when the
  // spooler gives no information. Spooler errors pass on.
  std::optional<PrinterCapabilities> printer_capabilities(const std::string& printer) override;
  // Writes the file as one RAW document and returns its request id. Throws
  // agent::PreSubmissionError while nothing reached the spooler's document (unknown printer,
  // unreadable file, printer that cannot be opened, no job made), any other error afterwards
  // (the job is then cancelled as far as possible).
  std::string submit_raw(const std::string& printer, const std::filesystem::path& file,
                         const std::string& title) override;
  // "printing", "complete", "cancelled" or "error"; a job the spooler no longer knows is
  // "complete". Throws agent::InvalidInput for a malformed id, spooler errors otherwise.
  std::string job_status(const std::string& request_id) override;
  // Throws agent::InvalidInput for a malformed id; spooler errors pass on.
  void cancel(const std::string& request_id) override;

 private:
  std::unique_ptr<SpoolerApi> api_;
};

}  // namespace lumivexora::printing
