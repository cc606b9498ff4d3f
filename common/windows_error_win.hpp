#pragma once

#include <system_error>

// Windows error codes as the rest of the program reads errors: the kinds it tells apart (a full
// disk, no access, a missing file, ...) as errno values of the generic category, every other
// code as itself in the system category. Windows-only (windows_error_win.cpp).
namespace lumivexora {

std::error_code windows_error_code(unsigned long code);

// GetLastError() as above.
std::error_code last_windows_error();

}  // namespace lumivexora
