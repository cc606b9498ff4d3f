/*
 * Socket waits, shutdown and listening set-up on top of poll and the BSD socket calls. A wait
 * copies the caller's entries into a pollfd array in the same order, polls until something is
 * ready, the time is up or the call fails, and copies the outcome back by index.
 */
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "agent/http/socket_wait.hpp"
#include "common/log.hpp"

namespace lumivexora::http {

int wait_sockets(std::span<SocketWait> sockets, std::chrono::milliseconds timeout) {
  std::vector<pollfd> polls;
  polls.reserve(sockets.size());
  for (const SocketWait& wait : sockets) {
    polls.push_back({static_cast<int>(wait.socket),
                     static_cast<short>(wait.what == WaitFor::read ? POLLIN : POLLOUT), 0});
  }
  // A signal (SIGINT, SIGTERM) interrupts the wait; it resumes with the time left.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int ready;
  for (;;) {
    // Computed anew on each pass, so repeated signals cannot stretch the wait. Once the deadline
    // is past, the negative rest is clamped to 0 and poll only looks.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
    ready = ::poll(polls.data(), polls.size(), ms);
    if (ready >= 0) break;
    if (errno != EINTR) return -1;
  }
  // poll reports errors and hang-ups unasked, so a broken connection also counts as ready.
  for (size_t i = 0; i < sockets.size(); ++i) sockets[i].ready = polls[i].revents != 0;
  return ready;
}

void shutdown_socket(NativeSocket socket, ShutdownHow how) noexcept {
  ::shutdown(static_cast<int>(socket), how == ShutdownHow::send ? SHUT_WR : SHUT_RDWR);
}

void prepare_listening_socket(NativeSocket socket) {
  const int yes = 1;
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
    log::warning(std::string("HTTP could not set address reuse on the listening socket: ") +
                 std::strerror(errno));
  }
}

}  // namespace lumivexora::http
