#include "agent/http/socket_io.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace lumivexora::http {
namespace {

// Milliseconds left until `deadline`, rounded up so a wait never ends just before it; 0 when past.
int milliseconds_until(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

}  // namespace

ReadResult read_some_until(int fd, std::byte* data, size_t size, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return {ReadStatus::failed, 0, errno};
    if (ready == 0) return {ReadStatus::timed_out, 0, 0};
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n > 0) return {ReadStatus::data, static_cast<size_t>(n), 0};
    if (n == 0) return {ReadStatus::end, 0, 0};
    if (errno == EINTR || errno == EAGAIN) continue;
    return {ReadStatus::failed, 0, errno};
  }
}

bool write_all(int fd, std::string_view bytes, std::chrono::milliseconds stall) {
  while (!bytes.empty()) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(stall.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool input_pending(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace lumivexora::http
