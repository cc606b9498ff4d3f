#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "agent/printing/payload_hold.hpp"
#include "common/log.hpp"

namespace lumivexora::printing {
namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool hold_payload_file(files::FileHandle& file, const std::filesystem::path& path) {
  const int fd = static_cast<int>(file.native());
  if (::flock(fd, LOCK_EX) != 0) {
    throw std::system_error(errno, std::generic_category(), "lock " + path.string());
  }
  // An agent starting meanwhile may have taken the file for a leftover before it was locked.
  struct stat opened {
  }, named{};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && same_file(opened, named);
}

bool remove_unheld_payload_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {
  }, named{};
  // Held by a running agent: its job is being handed over right now.
  const bool ours = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                    opened.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                    ::lstat(path.c_str(), &named) == 0 && same_file(opened, named);
  bool removed = false;
  if (ours) {
    if (::unlink(path.c_str()) == 0) {
      removed = true;
    } else {
      log::warning("Could not remove the leftover payload file " + path.string() + ": " +
                   std::strerror(errno));
    }
  }
  ::close(fd);
  return removed;
}

}  // namespace lumivexora::printing
