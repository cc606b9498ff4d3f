#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The few Windows print spooler calls the Windows backend needs, in UTF-8. The production
// implementation (spooler_api_win.cpp) loads winspool; tests use a fake.
namespace lumivexora::printing {

// Windows error codes the backend tells apart.
inline constexpr unsigned long kWindowsFileNotFound = 2;
inline constexpr unsigned long kWindowsInvalidParameter = 87;

// Bits of a spooler job's Status, with the values of the Windows SDK.
namespace job_status_bit {
inline constexpr std::uint32_t error = 0x00000002;
inline constexpr std::uint32_t deleting = 0x00000004;
inline constexpr std::uint32_t offline = 0x00000020;
inline constexpr std::uint32_t paper_out = 0x00000040;
inline constexpr std::uint32_t printed = 0x00000080;
inline constexpr std::uint32_t deleted = 0x00000100;
inline constexpr std::uint32_t blocked_devq = 0x00000200;
inline constexpr std::uint32_t user_intervention = 0x00000400;
inline constexpr std::uint32_t complete = 0x00001000;
}  // namespace job_status_bit

// Bits of a printer's Status, with the values of the Windows SDK.
namespace printer_status_bit {
inline constexpr std::uint32_t paused = 0x00000001;
inline constexpr std::uint32_t error = 0x00000002;
inline constexpr std::uint32_t pending_deletion = 0x00000004;
inline constexpr std::uint32_t paper_jam = 0x00000008;
inline constexpr std::uint32_t paper_out = 0x00000010;
inline constexpr std::uint32_t paper_problem = 0x00000040;
inline constexpr std::uint32_t offline = 0x00000080;
inline constexpr std::uint32_t printing = 0x00000400;
inline constexpr std::uint32_t not_available = 0x00001000;
inline constexpr std::uint32_t processing = 0x00004000;
inline constexpr std::uint32_t user_intervention = 0x00100000;
inline constexpr std::uint32_t door_open = 0x00400000;
}  // namespace printer_status_bit

// The members of one level-2 entry of EnumPrinters the backend reads.
struct SpoolerPrinter {
  std::string name;          // pPrinterName
  std::uint32_t status = 0;  // Status, printer_status_bit
  std::uint32_t jobs = 0;    // cJobs, the jobs in the queue
};

// A spooler call that failed, with the Windows error code of that moment.
class SpoolerError : public std::runtime_error {
 public:
  SpoolerError(const std::string& call, unsigned long code)
      : std::runtime_error(call + " failed with Windows error " + std::to_string(code)),
        code_(code) {}
  unsigned long code() const { return code_; }

 private:
  unsigned long code_;
};

// A printer handle as the spooler issued it; only the spooler interprets it.
struct PrinterHandle {
  std::uintptr_t value = 0;
};

// The members of a printer's device mode the backend reads.
struct DeviceMode {
  int print_quality = 0;
  int y_resolution = 0;
};

// The members of level-2 printer information the backend reads.
struct PrinterInfo {
  std::string printer_name;
  std::string driver_name;
  std::optional<DeviceMode> device_mode;
};

// Every call throws SpoolerError when the spooler reports a failure.
class SpoolerApi {
 public:
  virtual ~SpoolerApi() = default;
  // EnumPrinters of local and connected printers at level 2.
  virtual std::vector<SpoolerPrinter> enum_printers() = 0;
  // GetDefaultPrinter.
  virtual std::string default_printer() = 0;
  virtual PrinterHandle open_printer(const std::string& name) = 0;
  virtual void close_printer(PrinterHandle handle) = 0;
  // GetPrinter at level 2; nullopt when the spooler gives no information.
  virtual std::optional<PrinterInfo> get_printer(PrinterHandle handle) = 0;
  // StartDocPrinter at level 1 with no output file; returns the job id as the spooler gave it
  // (0 when it made no job).
  virtual long start_doc(PrinterHandle handle, const std::string& document_name,
                         const std::string& data_type) = 0;
  virtual void start_page(PrinterHandle handle) = 0;
  // WritePrinter: the number of bytes the spooler took.
  virtual std::uint32_t write(PrinterHandle handle, std::string_view bytes) = 0;
  virtual void end_page(PrinterHandle handle) = 0;
  virtual void end_doc(PrinterHandle handle) = 0;
  // SetJob at level 0 with JOB_CONTROL_CANCEL.
  virtual void cancel_job(PrinterHandle handle, std::uint32_t job_id) = 0;
  // GetJob at level 1: the job's Status bits; nullopt when the answer is not a job record.
  virtual std::optional<std::uint32_t> job_status(PrinterHandle handle, std::uint32_t job_id) = 0;
};

// The system's spooler (Windows only). Throws std::runtime_error "Компонент печати Windows не
// установлен" when winspool cannot be loaded.
std::unique_ptr<SpoolerApi> system_spooler_api();

}  // namespace lumivexora::printing
