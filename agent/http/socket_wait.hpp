#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <span>

// What Boost.Asio's blocking sockets do not offer: waiting on several sockets at once with a
// time-out, and shutting a socket down while another thread may be reading it. One file per
// platform: socket_wait_posix.cpp (poll), socket_wait_win.cpp (WSAPoll).
namespace lumivexora::http {

using Socket = boost::asio::ip::tcp::socket;
// The operating system's handle of a socket as a number: a descriptor on POSIX systems, a SOCKET
// on Windows.
using NativeSocket = std::uintptr_t;

// The handle of an Asio socket or acceptor.
template <typename AsioSocket>
NativeSocket native_socket(AsioSocket& socket) {
  return static_cast<NativeSocket>(socket.native_handle());
}

enum class WaitFor { read, write };

struct SocketWait {
  NativeSocket socket;
  WaitFor what = WaitFor::read;
  bool ready = false;  // readable (or at its end, or failed), or writable
};

// Waits until one of `sockets` is ready or `timeout` has passed (zero: only looks), and marks
// the ready ones. Returns how many are ready; -1 when the system refused the wait.
int wait_sockets(std::span<SocketWait> sockets, std::chrono::milliseconds timeout);

enum class ShutdownHow { send, both };
// Never throws; a socket already shut down or closed by its peer is no error.
void shutdown_socket(NativeSocket socket, ShutdownHow how) noexcept;

// Before bind. POSIX systems: address reuse, so a restart binds while old connections linger.
// Windows: exclusive use of the address, since reuse there would let another program take over
// the port. A failure is logged, not thrown: only a quick restart suffers from it.
void prepare_listening_socket(NativeSocket socket);

}  // namespace lumivexora::http
