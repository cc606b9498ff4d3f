#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/core/body_limit.h"

// One HTTP/1.1 exchange with the local agent, as bytes: the request the host writes and the
// reading of the answer, bounded. Plain C++, so that it knows nothing of the socket it runs on.
namespace host::core::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// "<method> <target> HTTP/1.1", the Host header, `headers`, Content-Length when `body` is not
// empty (or the method is POST), and "Connection: close": one request per connection, never
// sent again.
std::string requestText(std::string_view method, std::string_view target, std::string_view host,
                        const Headers& headers, std::string_view body);

// Reads one answer as its bytes arrive. The head may take up to 64 KiB; the body up to
// `maximumBodyBytes`, whether announced (Content-Length, checked before any of it is read),
// chunked or ended by the end of the connection.
class ReplyReader {
 public:
  enum class Failure {
    malformed,  // not an HTTP answer
    tooLarge,   // a head or a body beyond its limit
    cutShort,   // the connection ended before the answer was whole
  };

  explicit ReplyReader(std::size_t maximumBodyBytes) : limit_(maximumBodyBytes) {}

  // The next bytes. Returns false once the answer is complete or has failed (nothing more is
  // read then).
  bool feed(std::string_view bytes);
  // The connection ended: an answer read to the end of the connection is complete now.
  void end();

  bool complete() const { return complete_; }
  const std::optional<Failure>& failure() const { return failure_; }
  // The status from the head; 0 before it arrived.
  int status() const { return status_; }
  // The body, once complete.
  const std::string& body() const { return body_; }

 private:
  bool readHead();
  bool readBody();
  bool fail(Failure failure);

  BodyLimit limit_;
  std::string pending_;  // bytes not yet taken
  std::string body_;
  int status_ = 0;
  bool headDone_ = false;
  bool chunked_ = false;
  std::optional<std::size_t> contentLength_;
  std::optional<std::size_t> chunkLeft_;  // bytes of the current chunk still to come
  bool trailers_ = false;                 // the last chunk has come
  bool complete_ = false;
  std::optional<Failure> failure_;
};

}  // namespace host::core::http
