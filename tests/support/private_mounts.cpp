/*
 * Gives a test a small tmpfs that it can fill to the last byte. The process first leaves the
 * machine's mount namespace, then mounts, fills and unmounts inside its own.
 */
#include "tests/support/private_mounts.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace lumivexora::test {
namespace {

// Call it straight after the failed system call, while errno still belongs to that call.
std::string failure(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::string enter_private_mounts() {
  // Moves only the calling thread; threads it starts later inherit the new namespace.
  if (::unshare(CLONE_NEWNS) != 0) return failure("unshare(CLONE_NEWNS)");
  // Nothing mounted here travels back to the machine's own namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return failure("mount --make-rprivate /");
  }
  return {};
}

std::string mount_scratch_filesystem(const std::filesystem::path& at, std::uint64_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("scratch", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return failure("mount tmpfs");
  }
  return {};
}

// Detaching takes the mount out of the tree at once, even while files on it are open.
void unmount_scratch_filesystem(const std::filesystem::path& at) {
  ::umount2(at.c_str(), MNT_DETACH);
}

void fill_file_system(const std::filesystem::path& folder, const std::string& name) {
  const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::vector<char> block(4096, 'f');
  // Whole pages first, then what is left of the last one.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

}  // namespace lumivexora::test
