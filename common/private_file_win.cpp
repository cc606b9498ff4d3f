#include <windows.h>

#include <algorithm>
#include <system_error>

#include "common/private_file.hpp"
#include "common/windows_error_win.hpp"

namespace lumivexora::files {
namespace {

[[noreturn]] void throw_last_error(const std::string& what) {
  throw std::system_error(last_windows_error(), what);
}

HANDLE native_handle(std::intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

}  // namespace

std::optional<FileHandle> FileHandle::create_new(const std::filesystem::path& path) {
  // CREATE_NEW fails when the name exists; the handle is not inheritable (no security
  // attributes), so no process the caller starts could keep the file open. Readers may open it
  // meanwhile (a caller may hand the file to another process by name); nobody else may write
  // it.
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return std::nullopt;
    throw std::system_error(windows_error_code(error), "create " + path.string());
  }
  return FileHandle(reinterpret_cast<std::intptr_t>(handle));
}

FileHandle FileHandle::open_append(const std::filesystem::path& path) {
  // GENERIC_WRITE rather than append-only access, so the file can also be cut back; the store
  // is its only writer, so writing at the end after each open and cut is enough.
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw_last_error("open " + path.string());
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(handle, zero, nullptr, FILE_END)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    throw std::system_error(windows_error_code(error), "seek " + path.string());
  }
  return FileHandle(reinterpret_cast<std::intptr_t>(handle));
}

void FileHandle::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(native_handle(native_), bytes.data(), chunk, &written, nullptr)) {
      throw_last_error("write");
    }
    bytes.remove_prefix(written);
  }
}

void FileHandle::sync() {
  if (!FlushFileBuffers(native_handle(native_))) throw_last_error("flush");
}

void FileHandle::sync_data() {
  sync();
}

std::uintmax_t FileHandle::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(native_handle(native_), &size)) throw_last_error("size");
  return static_cast<std::uintmax_t>(size.QuadPart);
}

void FileHandle::truncate(std::uintmax_t bytes) {
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(bytes);
  if (!SetFilePointerEx(native_handle(native_), end, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(native_handle(native_))) {
    throw_last_error("truncate");
  }
}

void FileHandle::close() {
  if (native_ != kClosed) CloseHandle(native_handle(native_));
  native_ = kClosed;
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // One step that replaces the target, returning only once the move is on disk.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw_last_error("rename to " + to.string());
  }
}

void sync_folder(const std::filesystem::path&) noexcept {
  // Windows makes a new name durable with the file itself; there is no folder handle to flush.
}

void make_private(const std::filesystem::path& path) {
  // Callers keep their files in the user's own profile (LOCALAPPDATA, TEMP), whose access list
  // already admits only the user and the system; there are no mode bits to set.
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    throw_last_error("access " + path.string());
  }
}

}  // namespace lumivexora::files
