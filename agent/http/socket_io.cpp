/*
 * Every operation here is tried on the non-blocking socket first; only when the system answers
 * that it would block does the thread sleep in wait_sockets and then try again. Reads measure all
 * their waits against one fixed deadline, while writes give each wait the full stall time.
 * Failures come back as return values through the error_code overloads, not as exceptions.
 */
#include "agent/http/socket_io.hpp"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

namespace lumivexora::http {
namespace {

// Milliseconds left until `deadline`, rounded up so a wait never ends just before it; 0 when past.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
  // With 0.4 ms left this gives 1 ms; cutting it to 0 would make read_some_until report a time-out
  // too early.
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

bool would_block(const boost::system::error_code& error) {
  return error == boost::asio::error::would_block || error == boost::asio::error::try_again ||
         error == boost::asio::error::interrupted;
}

}  // namespace

ReadResult read_some_until(Socket& socket, std::byte* data, size_t size,
                           Clock::time_point deadline) {
  for (;;) {
    boost::system::error_code error;
    const size_t n = socket.read_some(boost::asio::buffer(data, size), error);
    if (!error) return {ReadStatus::data, n, {}};
    if (error == boost::asio::error::eof) return {ReadStatus::end, 0, {}};
    if (!would_block(error)) return {ReadStatus::failed, 0, error};
    // Looked at only after a read attempt, so input that has already arrived is returned even when
    // the deadline is past.
    const auto left = left_until(deadline);
    if (left.count() == 0) return {ReadStatus::timed_out, 0, {}};
    SocketWait wait{native_socket(socket), WaitFor::read};
    if (wait_sockets({&wait, 1}, left) < 0) {
      return {ReadStatus::failed, 0, boost::asio::error::fault};
    }
  }
}

bool write_all(Socket& socket, std::string_view bytes, std::chrono::milliseconds stall) {
  while (!bytes.empty()) {
    boost::system::error_code error;
    const size_t n = socket.write_some(boost::asio::buffer(bytes.data(), bytes.size()), error);
    if (!error) {
      // A partial write is normal: when 4 of 10 bytes are taken, the view keeps the last 6 for the
      // next pass.
      bytes.remove_prefix(n);
      continue;
    }
    if (!would_block(error)) return false;
    SocketWait wait{native_socket(socket), WaitFor::write};
    if (wait_sockets({&wait, 1}, stall) <= 0) return false;
  }
  return true;
}

bool input_pending(Socket& socket) {
  boost::system::error_code error;
  return socket.available(error) > 0 && !error;
}

}  // namespace lumivexora::http
