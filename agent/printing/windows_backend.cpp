/*
 * Sends finished label files to the Windows spooler as RAW documents and reports on printers and
 * jobs. submit_raw returns a request id that carries both the job number and the printer name;
 * job_status and cancel take that id apart and open the printer anew, so the backend keeps no
 * record of its jobs. Its one lasting member is the spooler interface, checked for null at
 * construction and used unchecked afterwards. Handles are held by OpenPrinter for the length of a
 * call.
 */
#include "agent/printing/windows_backend.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>

#include "agent/errors.hpp"
#include "common/ascii.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace lumivexora::printing {
namespace {

constexpr size_t kTitleCharacters = 100;
constexpr std::string_view kRequestPrefix = "win:";

// Holds one opened printer and closes it on every path; closing must never hide the result.
class OpenPrinter {
 public:
  // If open_printer throws, the object was never constructed and its destructor does not run, so
  // no handle is closed that was not opened.
  OpenPrinter(SpoolerApi& api, const std::string& printer)
      : api_(api), handle_(api.open_printer(printer)) {}
  // Destructors are noexcept by default, so an exception leaving this one would end the process.
  ~OpenPrinter() {
    try {
      api_.close_printer(handle_);
    } catch (const std::exception& e) {
      log::error("Could not close Windows printer handle", e.what());
    }
  }
  // A copy would close the same handle a second time.
  OpenPrinter(const OpenPrinter&) = delete;
  OpenPrinter& operator=(const OpenPrinter&) = delete;
  PrinterHandle handle() const { return handle_; }

 private:
  SpoolerApi& api_;
  PrinterHandle handle_;
};

// The whole job file; throws std::system_error with the operating system's reason.
std::string read_job_file(const std::filesystem::path& file) {
  // Binary mode matters on Windows: text mode would turn "\r\n" into "\n" and change the raster
  // bytes.
  std::FILE* in = std::fopen(file.string().c_str(), "rb");
  if (!in) throw std::system_error(errno, std::generic_category(), file.string());
  std::string bytes;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, n);
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart. errno is
  // saved before fclose can overwrite it.
  const bool failed = std::ferror(in) != 0;
  const int error = errno;
  std::fclose(in);
  if (failed) throw std::system_error(error, std::generic_category(), file.string());
  return bytes;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The order of the tests decides when several bits are set: printed together with offline is
// "error", deleted together with printed is "cancelled". No known bit means "printing".
std::string status_from_bits(std::uint32_t bits) {
  using namespace job_status_bit;
  if (bits & (blocked_devq | error | offline | paper_out | user_intervention)) return "error";
  if (bits & (deleted | deleting)) return "cancelled";
  if (bits & (complete | printed)) return "complete";
  return "printing";
}

// Trouble outranks activity: a paused printer with three waiting jobs is stopped, not printing.
PrinterState state_from_bits(std::uint32_t bits, std::uint32_t jobs) {
  using namespace printer_status_bit;
  if (bits & (paused | error | paper_jam | paper_out | paper_problem | offline | not_available |
              user_intervention | door_open)) {
    return PrinterState::stopped;
  }
  if ((bits & (printing | processing)) || jobs > 0) return PrinterState::printing;
  return PrinterState::idle;
}

}  // namespace

std::string windows_request_id(const std::string& printer, std::uint32_t job_id) {
  return std::string(kRequestPrefix) + std::to_string(job_id) + ":" + printer;
}

WindowsRequest parse_windows_request_id(const std::string& request_id) {
  const auto invalid = [] { return agent::InvalidInput("Некорректный номер задания Windows"); };
  if (!std::string_view(request_id).starts_with(kRequestPrefix)) throw invalid();
  // The first ":" after the prefix ends the number, so the name may hold more of them:
  // "win:42:Desk:2" gives job 42 on printer "Desk:2".
  const size_t colon = request_id.find(':', kRequestPrefix.size());
  if (colon == std::string::npos || colon + 1 >= request_id.size()) throw invalid();
  unsigned long long job_id = 0;
  const std::string_view digits =
      std::string_view(request_id).substr(kRequestPrefix.size(), colon - kRequestPrefix.size());
  // The range check comes before the cast below, which would turn 4294967296 into job 0.
  if (!ascii::parse_decimal(digits, job_id) || job_id > UINT32_MAX) throw invalid();
  return WindowsRequest{request_id.substr(colon + 1), static_cast<std::uint32_t>(job_id)};
}

WindowsBackend::WindowsBackend(std::unique_ptr<SpoolerApi> api) : api_(std::move(api)) {
  // Tests the member, because the parameter has already been moved from and is null by now.
  if (!api_) {
    throw agent::QueueError(agent::QueueError::Kind::not_running,
                            "Компонент печати Windows не установлен");
  }
}

PrinterList WindowsBackend::printer_list() {
  std::map<std::string, PrinterStatus> printers;
  for (const auto& entry : api_->enum_printers()) {
    const std::string name(ascii::trim(entry.name));
    // When two entries trim to the same name, the first one keeps its state.
    if (name.empty() || printers.contains(name)) continue;
    printers.emplace(name, PrinterStatus{name, state_from_bits(entry.status, entry.jobs),
                                         !(entry.status & printer_status_bit::pending_deletion)});
  }
  PrinterList list;
  // Only the values are moved out; the keys stay whole for the lookup of the default printer
  // below.
  for (auto& [name, printer] : printers) list.printers.push_back(std::move(printer));
  std::string chosen;
  try {
    chosen = std::string(ascii::trim(api_->default_printer()));
  } catch (const std::exception&) {
    return list;
  }
  // An empty default never matches, since empty names were left out of the map.
  if (printers.contains(chosen)) list.default_printer = chosen;
  return list;
}

std::vector<std::string> WindowsBackend::list_printers() {
  std::set<std::string> names;
  for (const auto& entry : api_->enum_printers()) {
    const std::string_view trimmed = ascii::trim(entry.name);
    if (!trimmed.empty()) names.emplace(trimmed);
  }
  return {names.begin(), names.end()};
}

std::optional<PrinterCapabilities> WindowsBackend::printer_capabilities(
    const std::string& printer) {
  std::optional<PrinterInfo> info;
  {
    // The inner scope closes the printer as soon as its details are fetched; info is declared
    // outside to outlive it.
    OpenPrinter opened(*api_, printer);
    info = api_->get_printer(opened.handle());
  }
  PrinterCapabilities capabilities;
  if (!info) {
    log::warning("Windows spooler gave no details of printer " + printer);
    return capabilities;
  }
  std::string_view model = ascii::trim(info->driver_name);
  if (model.empty()) model = ascii::trim(info->printer_name);
  if (!model.empty()) capabilities.make_and_model = std::string(model);
  if (info->device_mode) {
    // print_quality is tried first: 300 there wins over a y_resolution of 203, while 600 with 203
    // gives 203. If neither fits, dpi stays as constructed.
    for (const int value : {info->device_mode->print_quality, info->device_mode->y_resolution}) {
      if (value == 300 || value == 203) {
        capabilities.dpi = value;
        break;
      }
    }
  }
  return capabilities;
}

std::string WindowsBackend::submit_raw(const std::string& printer,
                                       const std::filesystem::path& file,
                                       const std::string& title) {
  std::string payload;
  // Declared outside the try so that the handle stays open through the spooling and cleanup below
  // and is closed when the function leaves.
  std::unique_ptr<OpenPrinter> opened;
  try {
    // The match is exact and against trimmed names, so a name with spaces around it is not found.
    if (!contains(list_printers(), printer)) {
      throw agent::PreSubmissionError("Выбранный принтер не найден в системе");
    }
    payload = read_job_file(file);
    opened = std::make_unique<OpenPrinter>(*api_, printer);
  } catch (const agent::PreSubmissionError&) {
    // Passed on as it is; the handler below would wrap it in an error with an empty message.
    throw;
  } catch (const std::exception& e) {
    // Its type tells the person what failed; its words are for the log.
    std::throw_with_nested(agent::PreSubmissionError("", e.what()));
  }

  const PrinterHandle handle = opened->handle();
  long job_id = 0;
  bool page_started = false;
  try {
    // This inner try covers start_doc alone. Later failures keep their own type, which tells the
    // caller that a job had already been made.
    try {
      job_id = api_->start_doc(handle, std::string(utf8::prefix(title, kTitleCharacters)), "RAW");
    } catch (const std::exception& e) {
      std::throw_with_nested(agent::PreSubmissionError("", e.what()));
    }
    if (job_id <= 0) throw agent::PreSubmissionError("Windows не создала задание печати");
    api_->start_page(handle);
    page_started = true;
    // A short count without an exception is a failure too: part of a label must not pass as a
    // finished job.
    if (api_->write(handle, payload) < payload.size()) {
      throw agent::QueueError(agent::QueueError::Kind::failed,
                              "Windows передала принтеру не всё задание");
    }
    // Cleared before the call, so that if end_page itself throws, the cleanup does not call it
    // again.
    page_started = false;
    api_->end_page(handle);
    api_->end_doc(handle);
  } catch (...) {
    // Take back what may have reached the spooler; the first failure is what the caller learns.
    if (page_started) {
      try {
        api_->end_page(handle);
      } catch (const std::exception&) {
      }
    }
    // job_id is still 0 when start_doc threw, so there is nothing to cancel. Failures during
    // cleanup are swallowed here to let the final throw pass on the first one.
    if (job_id > 0) {
      try {
        api_->cancel_job(handle, static_cast<std::uint32_t>(job_id));
      } catch (const std::exception&) {
      }
    }
    throw;
  }
  return windows_request_id(printer, static_cast<std::uint32_t>(job_id));
}

std::string WindowsBackend::job_status(const std::string& request_id) {
  const WindowsRequest request = parse_windows_request_id(request_id);
  // Opened outside the try, so a failure to open the printer is never mistaken for a job that has
  // left the queue.
  OpenPrinter opened(*api_, request.printer);
  std::optional<std::uint32_t> bits;
  try {
    bits = api_->job_status(opened.handle(), request.job_id);
  } catch (const SpoolerError& e) {
    // The spooler forgets a job once it has left the queue.
    if (e.code() == kWindowsFileNotFound || e.code() == kWindowsInvalidParameter) {
      return "complete";
    }
    throw;
  }
  // When the spooler gives no status, 0 stands in and the job counts as "printing".
  return status_from_bits(bits.value_or(0));
}

void WindowsBackend::cancel(const std::string& request_id) {
  // Parsed before anything is opened, so a malformed id never reaches the spooler.
  const WindowsRequest request = parse_windows_request_id(request_id);
  OpenPrinter opened(*api_, request.printer);
  api_->cancel_job(opened.handle(), request.job_id);
}

}  // namespace lumivexora::printing
