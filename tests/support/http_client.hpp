#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A deliberately plain HTTP client for tests: raw bytes over a loopback socket, the answer read
// until the server closes, nothing normalised.
namespace lumivexora::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  unsigned status = 0;  // 0 when nothing came back
  std::string status_line;
  HeaderList headers;  // in the order sent
  std::string body;
  std::string raw;

  const std::string* header(std::string_view name) const;
  std::vector<std::string> header_names() const;
  boost::json::value json() const;
};

// Connects to 127.0.0.1:port, sends `bytes`, reads until the server closes.
HttpReply send_raw(std::uint16_t port, std::string_view bytes,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

// One request with "Host: 127.0.0.1:<port>" first (unless `headers` has a Host, or the
// HeaderList holds {"Host", ""} meaning none), then `headers`, then Content-Length when a body
// is given.
HttpReply http_request(std::uint16_t port, std::string_view method, std::string_view target,
                       const HeaderList& headers = {}, std::string_view body = {});

// A socket connected to 127.0.0.1:port that sends nothing; closed on destruction. Reads and
// writes on it give up after 20 s.
class IdleConnection {
 public:
  explicit IdleConnection(std::uint16_t port);
  ~IdleConnection();
  IdleConnection(IdleConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace lumivexora::test
