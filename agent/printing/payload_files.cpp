#include "agent/printing/payload_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "agent/printing/payload_validation.hpp"
#include "common/ascii.hpp"
#include "common/log.hpp"
#include "common/private_file.hpp"

namespace lumivexora::printing {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// "lumivexora-" + six characters of mkstemps + one of the payload suffixes.
bool is_payload_name(std::string_view name) {
  if (!name.starts_with(PAYLOAD_FILE_PREFIX)) return false;
  name.remove_prefix(PAYLOAD_FILE_PREFIX.size());
  if (name.size() < 7) return false;
  for (const char c : name.substr(0, 6)) {
    if (!ascii::is_letter(c) && !ascii::is_digit(c)) return false;
  }
  const std::string_view suffix = name.substr(6);
  for (const PrintFormat& format : PRINT_FORMATS) {
    if (suffix == format.suffix) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<PayloadFiles::File> PayloadFiles::write(std::string_view suffix,
                                                        std::span<const std::byte> payload) {
  const std::filesystem::path folder =
      folder_.empty() ? std::filesystem::temp_directory_path() : folder_;
  files::TempFile made;
  for (;;) {
    made = files::create_temp_file(folder, PAYLOAD_FILE_PREFIX, suffix);
    if (::flock(made.fd, LOCK_EX) != 0) {
      const int error = errno;
      ::close(made.fd);
      ::unlink(made.path.c_str());
      throw std::system_error(error, std::generic_category(), "lock " + made.path.string());
    }
    // An agent starting meanwhile may have taken the file for a leftover before it was locked.
    struct stat opened {
    }, named{};
    if (::fstat(made.fd, &opened) == 0 && ::stat(made.path.c_str(), &named) == 0 &&
        same_file(opened, named)) {
      break;
    }
    ::close(made.fd);
  }
  std::unique_ptr<File> file;
  {
    std::lock_guard lock(mutex_);
    if (discarded_) {
      ::close(made.fd);
      ::unlink(made.path.c_str());
      throw std::system_error(std::make_error_code(std::errc::operation_canceled),
                              "the agent is stopping");
    }
    file.reset(new File(*this, made.fd, made.path));
    live_.insert(file.get());
  }
  files::write_all(file->fd_,
                   std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  if (::fsync(file->fd_) != 0) throw_errno("fsync " + file->path_.string());
  if (::fchmod(file->fd_, S_IRUSR | S_IWUSR) != 0) throw_errno("chmod " + file->path_.string());
  return file;
}

PayloadFiles::File::~File() {
  remove();
}

void PayloadFiles::File::remove() {
  owner_.forget(*this);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void PayloadFiles::forget(File& file) {
  std::lock_guard lock(mutex_);
  // Not listed any more: discard_all() removed it already.
  if (live_.erase(&file) > 0) ::unlink(file.path_.c_str());
}

size_t PayloadFiles::discard_all() {
  std::lock_guard lock(mutex_);
  discarded_ = true;
  size_t removed = 0;
  for (File* file : live_) {
    if (::unlink(file->path_.c_str()) == 0) ++removed;
  }
  live_.clear();
  return removed;
}

size_t remove_leftover_payloads(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) {
    log::warning("Could not look for leftover payload files in " + folder.string() + ": " +
                 ec.message());
    return 0;
  }
  size_t removed = 0;
  for (const auto& entry : entries) {
    if (!is_payload_name(entry.path().filename().string())) continue;
    const std::string path = entry.path().string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {
    }, named{};
    // Held by a running agent: its job is being handed over right now.
    const bool ours = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                      opened.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                      ::lstat(path.c_str(), &named) == 0 && same_file(opened, named);
    if (ours) {
      if (::unlink(path.c_str()) == 0) {
        ++removed;
      } else {
        log::warning("Could not remove the leftover payload file " + path + ": " +
                     std::strerror(errno));
      }
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace lumivexora::printing
