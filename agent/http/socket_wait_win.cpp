/*
 * Socket waits, shutdown and listening set-up on top of Winsock. A wait makes a single WSAPoll
 * call on a copy of the caller's entries and carries the outcome back by index, so both arrays
 * must keep the same order.
 */
#include <winsock2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/http/socket_wait.hpp"
#include "common/log.hpp"

namespace lumivexora::http {

int wait_sockets(std::span<SocketWait> sockets, std::chrono::milliseconds timeout) {
  std::vector<WSAPOLLFD> polls;
  polls.reserve(sockets.size());
  for (const SocketWait& wait : sockets) {
    // POLLRDNORM and POLLWRNORM: WSAPoll refuses POLLPRI, which POLLIN includes.
    polls.push_back({static_cast<SOCKET>(wait.socket),
                     static_cast<SHORT>(wait.what == WaitFor::read ? POLLRDNORM : POLLWRNORM), 0});
  }
  // A negative time-out would make WSAPoll wait without end, so it becomes 0; the upper bound,
  // about 12 days, keeps the count within an INT.
  const auto ms = static_cast<INT>(std::clamp<long long>(timeout.count(), 0, 1 << 30));
  const int ready = WSAPoll(polls.data(), static_cast<ULONG>(polls.size()), ms);
  if (ready == SOCKET_ERROR) return -1;
  // Error and hang-up flags count as ready too, not just the event asked for.
  for (size_t i = 0; i < sockets.size(); ++i) sockets[i].ready = polls[i].revents != 0;
  return ready;
}

void shutdown_socket(NativeSocket socket, ShutdownHow how) noexcept {
  ::shutdown(static_cast<SOCKET>(socket), how == ShutdownHow::send ? SD_SEND : SD_BOTH);
}

void prepare_listening_socket(NativeSocket socket) {
  const BOOL yes = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&yes), sizeof yes) != 0) {
    log::warning("HTTP could not claim the listening address for itself: Windows error " +
                 std::to_string(WSAGetLastError()));
  }
}

}  // namespace lumivexora::http
