// The Windows print spooler behind SpoolerApi: winspool.drv loaded at run time, so that a system
// without the print component gets a clear message instead of a loader failure.
#include <windows.h>
#include <winspool.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "agent/printing/spooler_api.hpp"

#include "agent/errors.hpp"

namespace lumivexora::printing {
namespace {

// Loads winspool.drv on demand and answers each SpoolerApi call through function pointers looked
// up in it. system_spooler_api loads the module and hands it to a Winspool, which owns it from
// then on and unloads it when destroyed. Calls that return variable-sized structures go through
// filled, which sizes a Buffer; the results are copied out as UTF-8 before that Buffer goes away.
// A refused call becomes a SpoolerError carrying GetLastError, which is read straight after the
// call because later calls may overwrite it.
static_assert(JOB_STATUS_ERROR == job_status_bit::error);
static_assert(JOB_STATUS_DELETING == job_status_bit::deleting);
static_assert(JOB_STATUS_OFFLINE == job_status_bit::offline);
static_assert(JOB_STATUS_PAPEROUT == job_status_bit::paper_out);
static_assert(JOB_STATUS_PRINTED == job_status_bit::printed);
static_assert(JOB_STATUS_DELETED == job_status_bit::deleted);
static_assert(JOB_STATUS_BLOCKED_DEVQ == job_status_bit::blocked_devq);
static_assert(JOB_STATUS_USER_INTERVENTION == job_status_bit::user_intervention);
static_assert(JOB_STATUS_COMPLETE == job_status_bit::complete);
// Status words leave enum_printers and job_status untranslated, so a constant that differed from
// the SDK's would make callers misread them; these checks stop the build instead.
static_assert(PRINTER_STATUS_PAUSED == printer_status_bit::paused);
static_assert(PRINTER_STATUS_ERROR == printer_status_bit::error);
static_assert(PRINTER_STATUS_PENDING_DELETION == printer_status_bit::pending_deletion);
static_assert(PRINTER_STATUS_PAPER_JAM == printer_status_bit::paper_jam);
static_assert(PRINTER_STATUS_PAPER_OUT == printer_status_bit::paper_out);
static_assert(PRINTER_STATUS_PAPER_PROBLEM == printer_status_bit::paper_problem);
static_assert(PRINTER_STATUS_OFFLINE == printer_status_bit::offline);
static_assert(PRINTER_STATUS_PRINTING == printer_status_bit::printing);
static_assert(PRINTER_STATUS_NOT_AVAILABLE == printer_status_bit::not_available);
static_assert(PRINTER_STATUS_PROCESSING == printer_status_bit::processing);
static_assert(PRINTER_STATUS_USER_INTERVENTION == printer_status_bit::user_intervention);
static_assert(PRINTER_STATUS_DOOR_OPEN == printer_status_bit::door_open);
// SpoolerError carries raw Windows codes, so callers can compare code() with these two directly.
static_assert(ERROR_FILE_NOT_FOUND == kWindowsFileNotFound);
static_assert(ERROR_INVALID_PARAMETER == kWindowsInvalidParameter);

constexpr const char* kNotInstalled = "Компонент печати Windows не установлен";

// The size is passed explicitly, so the count excludes a terminator: the two bytes of "é" give
// length 1. The wstring still ends in a zero of its own, which the calls taking data() rely on.
// Empty text returns early because MultiByteToWideChar rejects a size of 0.
std::wstring to_wide(const std::string& s) {
  if (s.empty()) return {};
  const int size = static_cast<int>(s.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, s.data(), size, nullptr, 0);
  if (length <= 0) throw SpoolerError("MultiByteToWideChar", GetLastError());
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), size, wide.data(), length);
  return wide;
}

// Null, empty and unconvertible text all come back as an empty string. With -1 as the input length
// the count includes the terminator: L"Zé" needs 4 bytes, and the final resize leaves 3.
std::string to_utf8(const wchar_t* wide) {
  if (!wide || !*wide) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
  text.resize(static_cast<size_t>(length - 1));
  return text;
}

HANDLE native(PrinterHandle handle) {
  return reinterpret_cast<HANDLE>(handle.value);
}

// Bytes for a spooler structure, aligned for the pointers it holds.
class Buffer {
 public:
  // Rounds up to whole 8-byte words while size() keeps the exact byte count: 20 bytes take (20 +
  // 7) / 8 = 3 words, yet size() says 20. Earlier contents are discarded.
  void resize(DWORD bytes) {
    storage_.assign((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
    size_ = bytes;
  }
  // Null while the size is 0, which makes the first call in filled a pure size query.
  BYTE* data() { return size_ ? reinterpret_cast<BYTE*>(storage_.data()) : nullptr; }
  DWORD size() const { return size_; }

 private:
  // The structures hold pointers into this same storage. Moving a Buffer hands over the allocation
  // without relocating it, so those pointers survive the return from filled.
  std::vector<std::uint64_t> storage_;
  DWORD size_ = 0;
};

// The spooler's two-step calls: ask for the size, then fill. The size may grow in between.
template <typename Call>
Buffer filled(const char* name, Call&& call) {
  Buffer buffer;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD needed = 0;
    if (call(buffer.data(), buffer.size(), &needed)) return buffer;
    const DWORD error = GetLastError();
    // Another size is worth trying only when the buffer was too small and the call said how much
    // it needs; anything else is final.
    if (error != ERROR_INSUFFICIENT_BUFFER || needed == 0) throw SpoolerError(name, error);
    buffer.resize(needed);
  }
  throw SpoolerError(name, ERROR_INSUFFICIENT_BUFFER);
}

// Function is taken from the SDK declaration by decltype, which is unevaluated and so creates no
// link-time import of winspool. A missing export is reported just like a missing module.
template <typename Function>
Function function_of(HMODULE module, const char* name) {
  const FARPROC address = GetProcAddress(module, name);
  if (!address) throw agent::QueueError(agent::QueueError::Kind::not_running, kNotInstalled);
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

class Winspool final : public SpoolerApi {
 public:
  // Owns the module only once construction completes. If a lookup throws, the destructor does not
  // run and system_spooler_api frees the module, so it is released exactly once on either path.
  explicit Winspool(HMODULE module)
      : module_(module),
        enum_printers_(function_of<decltype(&::EnumPrintersW)>(module, "EnumPrintersW")),
        get_default_printer_(
            function_of<decltype(&::GetDefaultPrinterW)>(module, "GetDefaultPrinterW")),
        open_printer_(function_of<decltype(&::OpenPrinterW)>(module, "OpenPrinterW")),
        close_printer_(function_of<decltype(&::ClosePrinter)>(module, "ClosePrinter")),
        get_printer_(function_of<decltype(&::GetPrinterW)>(module, "GetPrinterW")),
        start_doc_printer_(function_of<decltype(&::StartDocPrinterW)>(module, "StartDocPrinterW")),
        start_page_printer_(function_of<decltype(&::StartPagePrinter)>(module, "StartPagePrinter")),
        write_printer_(function_of<decltype(&::WritePrinter)>(module, "WritePrinter")),
        end_page_printer_(function_of<decltype(&::EndPagePrinter)>(module, "EndPagePrinter")),
        end_doc_printer_(function_of<decltype(&::EndDocPrinter)>(module, "EndDocPrinter")),
        set_job_(function_of<decltype(&::SetJobW)>(module, "SetJobW")),
        get_job_(function_of<decltype(&::GetJobW)>(module, "GetJobW")) {}
  ~Winspool() override { FreeLibrary(module_); }
  Winspool(const Winspool&) = delete;
  Winspool& operator=(const Winspool&) = delete;

  std::vector<SpoolerPrinter> enum_printers() override {
    DWORD count = 0;
    // The call writes count by reference each time, so after filled returns it matches the entries
    // in the returned buffer.
    Buffer buffer = filled("EnumPrintersW", [&](BYTE* data, DWORD size, DWORD* needed) {
      return enum_printers_(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, data, size,
                            needed, &count);
    });
    std::vector<SpoolerPrinter> result;
    // With nothing to list, the size query itself succeeds and there is no storage to read.
    if (!buffer.data()) return result;
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
      result.push_back(SpoolerPrinter{to_utf8(printers[i].pPrinterName),
                                      static_cast<std::uint32_t>(printers[i].Status),
                                      static_cast<std::uint32_t>(printers[i].cJobs)});
    }
    return result;
  }

  std::string default_printer() override {
    DWORD length = 0;
    if (!get_default_printer_(nullptr, &length)) {
      const DWORD error = GetLastError();
      if (error != ERROR_INSUFFICIENT_BUFFER || length == 0) {
        throw SpoolerError("GetDefaultPrinterW", error);
      }
    }
    // The length counts characters including the terminator: "Label" gives 6. Reading through
    // c_str() below stops at that terminator and drops it.
    std::wstring name(length, L'\0');
    if (!get_default_printer_(name.data(), &length)) {
      throw SpoolerError("GetDefaultPrinterW", GetLastError());
    }
    return to_utf8(name.c_str());
  }

  // The caller owns the handle and must pass it to close_printer; nothing here closes it on its
  // own.
  PrinterHandle open_printer(const std::string& name) override {
    std::wstring wide = to_wide(name);
    HANDLE handle = nullptr;
    if (!open_printer_(wide.data(), &handle, nullptr)) {
      throw SpoolerError("OpenPrinterW", GetLastError());
    }
    return PrinterHandle{reinterpret_cast<std::uintptr_t>(handle)};
  }

  void close_printer(PrinterHandle handle) override {
    if (!close_printer_(native(handle))) throw SpoolerError("ClosePrinter", GetLastError());
  }

  std::optional<PrinterInfo> get_printer(PrinterHandle handle) override {
    Buffer buffer = filled("GetPrinterW", [&](BYTE* data, DWORD size, DWORD* needed) {
      return get_printer_(native(handle), 2, data, size, needed);
    });
    // Guards the cast below, also against an empty buffer, whose data() is null.
    if (buffer.size() < sizeof(PRINTER_INFO_2W)) return std::nullopt;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    PrinterInfo result{to_utf8(info->pPrinterName), to_utf8(info->pDriverName), std::nullopt};
    // A printer may have no device mode; callers then see nullopt rather than zeros that look like
    // a resolution.
    if (info->pDevMode) {
      result.device_mode =
          DeviceMode{info->pDevMode->dmPrintQuality, info->pDevMode->dmYResolution};
    }
    return result;
  }

  // Returns 0 for a refused document instead of throwing, so the caller must test the result. The
  // cast to a 32-bit long turns ids above 0x7FFFFFFF negative.
  long start_doc(PrinterHandle handle, const std::string& document_name,
                 const std::string& data_type) override {
    // info only points into name and type, so both must outlive the call. Empty text reaches the
    // spooler as an empty string, not as null.
    std::wstring name = to_wide(document_name);
    std::wstring type = to_wide(data_type);
    DOC_INFO_1W info{};
    info.pDocName = name.data();
    info.pOutputFile = nullptr;
    info.pDatatype = type.data();
    return static_cast<long>(start_doc_printer_(native(handle), 1, reinterpret_cast<BYTE*>(&info)));
  }

  void start_page(PrinterHandle handle) override {
    if (!start_page_printer_(native(handle))) {
      throw SpoolerError("StartPagePrinter", GetLastError());
    }
  }

  std::uint32_t write(PrinterHandle handle, std::string_view bytes) override {
    // The spooler takes a 32-bit count; a longer payload is refused before the cast could cut it
    // short.
    if (bytes.size() > MAXDWORD) throw SpoolerError("WritePrinter", ERROR_INVALID_PARAMETER);
    DWORD written = 0;
    if (!write_printer_(native(handle), const_cast<char*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()), &written)) {
      throw SpoolerError("WritePrinter", GetLastError());
    }
    // May be less than was offered, and no retry happens here: if 6 of 10 bytes are taken, the
    // caller gets 6 and decides about the other 4.
    return written;
  }

  void end_page(PrinterHandle handle) override {
    if (!end_page_printer_(native(handle))) throw SpoolerError("EndPagePrinter", GetLastError());
  }

  void end_doc(PrinterHandle handle) override {
    if (!end_doc_printer_(native(handle))) throw SpoolerError("EndDocPrinter", GetLastError());
  }

  void cancel_job(PrinterHandle handle, std::uint32_t job_id) override {
    if (!set_job_(native(handle), job_id, 0, nullptr, JOB_CONTROL_CANCEL)) {
      throw SpoolerError("SetJobW", GetLastError());
    }
  }

  std::optional<std::uint32_t> job_status(PrinterHandle handle, std::uint32_t job_id) override {
    Buffer buffer;
    try {
      buffer = filled("GetJobW", [&](BYTE* data, DWORD size, DWORD* needed) {
        return get_job_(native(handle), job_id, 1, data, size, needed);
      });
    } catch (const SpoolerError& error) {
      // A refusal without a reason means the spooler does not hold the job: Wine's spooler
      // answers so for a job it has handed on, where Windows sets ERROR_INVALID_PARAMETER.
      if (error.code() == ERROR_SUCCESS) throw SpoolerError("GetJobW", ERROR_INVALID_PARAMETER);
      throw;
    }
    if (buffer.size() < sizeof(JOB_INFO_1W)) return std::nullopt;
    return reinterpret_cast<const JOB_INFO_1W*>(buffer.data())->Status;
  }

 private:
  // The pointers below lead into this module and are valid only while it stays loaded.
  HMODULE module_;
  decltype(&::EnumPrintersW) enum_printers_;
  decltype(&::GetDefaultPrinterW) get_default_printer_;
  decltype(&::OpenPrinterW) open_printer_;
  decltype(&::ClosePrinter) close_printer_;
  decltype(&::GetPrinterW) get_printer_;
  decltype(&::StartDocPrinterW) start_doc_printer_;
  decltype(&::StartPagePrinter) start_page_printer_;
  decltype(&::WritePrinter) write_printer_;
  decltype(&::EndPagePrinter) end_page_printer_;
  decltype(&::EndDocPrinter) end_doc_printer_;
  decltype(&::SetJobW) set_job_;
  decltype(&::GetJobW) get_job_;
};

}  // namespace

std::unique_ptr<SpoolerApi> system_spooler_api() {
  const HMODULE module = LoadLibraryW(L"winspool.drv");
  if (!module) throw agent::QueueError(agent::QueueError::Kind::not_running, kNotInstalled);
  try {
    return std::make_unique<Winspool>(module);
  } catch (...) {
    // Reached when a lookup or the allocation fails, before any Winspool exists to free the
    // module.
    FreeLibrary(module);
    throw;
  }
}

}  // namespace lumivexora::printing
