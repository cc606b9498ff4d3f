#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "agent/http/limits.hpp"
#include "agent/http/request.hpp"
#include "agent/http/socket_io.hpp"

namespace lumivexora::http {

enum class HeadStatus {
  complete,   // parsed; the request is filled in
  too_large,  // no end of head within the limit (431)
  malformed,  // the parser refused it (400)
  ended,      // the client closed or failed before the head was complete
  timed_out,  // nothing for the idle time-out, or the head not complete by its deadline
};

// One request read from a connection: the head within its deadlines, then the body on demand,
// first from what the head read buffered and then from the socket, at a minimum rate.
class RequestReader final : public BodySource {
 public:
  RequestReader(Socket& socket, const ServerLimits& limits) : socket_(socket), limits_(limits) {}

  // Reads and parses the head. When it is complete, `request` holds method, target, request
  // line and headers (a Content-Length the parser refused is kept as sent).
  HeadStatus read_head(Request& request);

  // The head's first line as far as it arrived, for the log of a refused head.
  std::string first_line() const;
  // The body length the parser found; nullopt when none was announced or it was refused.
  std::optional<std::uint64_t> announced_length() const { return announced_; }
  // Whether the head carried a Content-Length the parser refused: the body's end is unknown.
  bool length_refused() const { return length_refused_; }
  // Bytes read past the head that nobody took.
  size_t buffered() const { return buffer_.size(); }

  // Throws ConnectionLost when the client closes, stalls for the idle time-out, or falls below
  // the minimum body rate.
  void read_exact(std::byte* destination, size_t size) override;

 private:
  HeadStatus parse_head(size_t head_size, Request& request);

  Socket& socket_;
  const ServerLimits& limits_;
  boost::beast::flat_buffer buffer_;
  std::optional<std::uint64_t> announced_;
  bool length_refused_ = false;
  std::optional<Clock::time_point> body_started_;
  std::uint64_t body_received_ = 0;
};

}  // namespace lumivexora::http
