#pragma once

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <string_view>

#include "agent/http/socket_wait.hpp"

// Reads and writes on one connected socket, each bounded in time, so that no client can hold a
// connection thread longer than its deadlines allow. The socket is in non-blocking mode; waits go
// through wait_sockets.
namespace lumivexora::http {

using Clock = std::chrono::steady_clock;

enum class ReadStatus { data, end, timed_out, failed };

struct ReadResult {
  ReadStatus status = ReadStatus::failed;
  size_t size = 0;                  // bytes read when status is data
  boost::system::error_code error;  // when status is failed
};

// One read of at most `size` bytes, waiting for input until `deadline` at most.
ReadResult read_some_until(Socket& socket, std::byte* data, size_t size,
                           Clock::time_point deadline);

// Sends every byte; gives up (false) when the client takes nothing for `stall`.
bool write_all(Socket& socket, std::string_view bytes, std::chrono::milliseconds stall);

// Whether the client has sent bytes that nobody read yet; reads nothing.
bool input_pending(Socket& socket);

}  // namespace lumivexora::http
