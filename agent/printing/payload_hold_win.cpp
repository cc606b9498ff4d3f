#include <windows.h>

#include <system_error>

#include "agent/printing/payload_hold.hpp"
#include "common/log.hpp"

namespace lumivexora::printing {

bool hold_payload_file(files::FileHandle&, const std::filesystem::path&) {
  // Held from its creation: the agent's handle shares reading and deletion only, so a sweep,
  // which opens for itself alone, cannot have it while it is open.
  return true;
}

bool remove_unheld_payload_file(const std::filesystem::path& path) {
  // No sharing at all: fails while any agent (or the spooler) has the file open. Links are opened
  // as themselves and folders not at all, so only a plain file of the user's TEMP qualifies.
  const HANDLE handle = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool plain =
      GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  bool removed = false;
  if (plain) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    removed = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                         sizeof disposition) != 0;
    if (!removed) {
      log::warning("Could not remove the leftover payload file " + path.string() +
                   ": Windows error " + std::to_string(GetLastError()));
    }
  }
  CloseHandle(handle);
  return removed;
}

}  // namespace lumivexora::printing
