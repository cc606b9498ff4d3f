#include "host/platform/unix_socket_address.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstring>

namespace host::platform {
namespace {

bool fits(const sockaddr_un& address, const std::string& path) {
  return !path.empty() && path.size() < sizeof address.sun_path;
}

}  // namespace

UnixSocketAddress::UnixSocketAddress(const std::string& path) {
  address_.sun_family = AF_UNIX;
  std::string reachable = path;
#ifdef __linux__
  const auto slash = path.rfind('/');
  if (!fits(address_, path) && slash != std::string::npos && slash + 1 < path.size()) {
    // The kernel resolves /proc/self/fd/N as the folder itself, so the socket file is made
    // (or found) in that folder whatever the length of its own path.
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    folderFd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ >= 0) {
      reachable = "/proc/self/fd/" + std::to_string(folderFd_) + path.substr(slash);
    }
  }
#endif
  if (!fits(address_, reachable)) return;
  std::memcpy(address_.sun_path, reachable.data(), reachable.size());
  valid_ = true;
}

UnixSocketAddress::~UnixSocketAddress() {
  if (folderFd_ >= 0) ::close(folderFd_);
}

}  // namespace host::platform
