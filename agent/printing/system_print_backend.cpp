/*
 * Chooses the print queue backend at compile time, the Windows spooler or CUPS, and names printer
 * states as text.
 */
#include "agent/printing/print_backend.hpp"

#if defined(_WIN32)
#include "agent/printing/spooler_api.hpp"
#include "agent/printing/windows_backend.hpp"
#else
#include "agent/printing/cups_backend.hpp"
#endif

namespace lumivexora::printing {

std::string_view to_text(PrinterState state) {
  switch (state) {
    case PrinterState::printing:
      return "printing";
    case PrinterState::stopped:
      return "stopped";
    // Leaves the switch for the shared return, so a value outside the enumeration also reads as
    // "idle".
    case PrinterState::idle:
      break;
  }
  return "idle";
}

// The one place where the platform picks its print queue.
std::unique_ptr<PrintBackend> system_print_backend() {
#if defined(_WIN32)
  return std::make_unique<WindowsBackend>(system_spooler_api());
#else
  return std::make_unique<CupsBackend>();
#endif
}

}  // namespace lumivexora::printing
