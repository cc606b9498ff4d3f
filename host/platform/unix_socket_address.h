#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <string>

namespace host::platform {

// The address of a local socket file for bind() and connect(). A path longer than sun_path
// holds (a long home folder) is reached through an open descriptor of its folder, which this
// object keeps open while it lives; valid() is false when that cannot be done either.
class UnixSocketAddress {
 public:
  explicit UnixSocketAddress(const std::string& path);
  ~UnixSocketAddress();
  UnixSocketAddress(const UnixSocketAddress&) = delete;
  UnixSocketAddress& operator=(const UnixSocketAddress&) = delete;

  bool valid() const { return valid_; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof address_; }

 private:
  sockaddr_un address_{};
  int folderFd_ = -1;
  bool valid_ = false;
};

}  // namespace host::platform
