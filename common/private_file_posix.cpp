/*
 * Implements the file primitives on POSIX descriptors, turning most failures into
 * std::system_error built from errno; close() and sync_folder() ignore theirs. A FileHandle owns
 * its descriptor, and kClosed marks one that holds none. For a durable replacement, the data must
 * be synced before replace_file() renames it, or a crash could leave the new name on incomplete
 * content.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/private_file.hpp"

namespace lumivexora::files {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

int descriptor(std::intptr_t native) {
  return static_cast<int>(native);
}

}  // namespace

std::optional<FileHandle> FileHandle::create_new(const std::filesystem::path& path) {
  // O_CLOEXEC: no process started meanwhile may inherit the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    // O_EXCL makes the check and the creation one step, so a taken name, even a dangling symbolic
    // link, is never opened.
    if (errno == EEXIST) return std::nullopt;
    throw_errno("create " + path.string());
  }
  // The mode given to open passes the umask; a file with a name must be 0600 whatever it is.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    // Saved first because close and unlink may overwrite errno.
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    throw std::system_error(error, std::generic_category(), "chmod " + path.string());
  }
  return FileHandle(fd);
}

FileHandle FileHandle::open_append(const std::filesystem::path& path) {
  // O_APPEND puts each write at the current end, so writing goes on correctly after truncate()
  // without a seek.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) throw_errno("open " + path.string());
  return FileHandle(fd);
}

void FileHandle::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(descriptor(native_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("write");
    }
    // A short write is normal: if 4096 of 10000 bytes went out, the loop continues with the other
    // 5904.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void FileHandle::sync() {
  if (::fsync(descriptor(native_)) != 0) throw_errno("fsync");
}

void FileHandle::sync_data() {
#if defined(__APPLE__)
  // macOS has no fdatasync; fsync is what it offers.
  if (::fsync(descriptor(native_)) != 0) throw_errno("fsync");
#else
  if (::fdatasync(descriptor(native_)) != 0) throw_errno("fsync");
#endif
}

std::uintmax_t FileHandle::size() const {
  struct stat info {};
  if (::fstat(descriptor(native_), &info) != 0) throw_errno("stat");
  return static_cast<std::uintmax_t>(info.st_size);
}

void FileHandle::truncate(std::uintmax_t bytes) {
  if (::ftruncate(descriptor(native_), static_cast<off_t>(bytes)) != 0) throw_errno("truncate");
}

void FileHandle::close() {
  if (native_ != kClosed) ::close(descriptor(native_));
  // Makes a second close() do nothing, where closing again could hit a descriptor number reused
  // meanwhile.
  native_ = kClosed;
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw_errno("rename to " + to.string());
  // The rename itself is durable only once the folder is flushed; a failure here loses nothing.
  sync_folder(to.parent_path());
}

void sync_folder(const std::filesystem::path& folder) noexcept {
  // A bare file name has an empty parent path, which means the current directory.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

void make_private(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) throw_errno("chmod " + path.string());
}

}  // namespace lumivexora::files
