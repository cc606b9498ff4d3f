/*
 * Translates Windows error codes into std::error_code, folding several related codes into one
 * errno value so that callers can test for a single kind.
 */
#include <windows.h>

#include <cerrno>

#include "common/windows_error_win.hpp"

namespace lumivexora {

std::error_code windows_error_code(unsigned long code) {
  switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return {ENOSPC, std::generic_category()};
    case ERROR_WRITE_PROTECT:
      return {EROFS, std::generic_category()};
    // A file held open or locked by another process reads as EACCES too, just like missing rights.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return {EACCES, std::generic_category()};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return {ENOENT, std::generic_category()};
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return {EEXIST, std::generic_category()};
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return {ENOMEM, std::generic_category()};
    case ERROR_TOO_MANY_OPEN_FILES:
      return {EMFILE, std::generic_category()};
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
      return {EIO, std::generic_category()};
    default:
      // The number stays unchanged, so message() can still give the system's text for it.
      return {static_cast<int>(code), std::system_category()};
  }
}

std::error_code last_windows_error() {
  // Call this straight after the failed function, since a later API call may overwrite the
  // thread's last error.
  return windows_error_code(GetLastError());
}

}  // namespace lumivexora
