/*
 * Sends exact bytes to a loopback port and splits whatever comes back into status, headers and
 * body. http_request() only composes the text; send_raw() connects, sends, reads until the peer
 * closes or goes quiet, and then hands the raw reply to parse_reply(). A failure to connect
 * throws, while a broken or missing answer yields a reply with status 0 or partial data.
 */
#include "tests/support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/beast/core/string.hpp>
#include <stdexcept>

#include "common/json.hpp"

namespace lumivexora::test {
namespace {

// Every blocking call on a test socket ends within this time: a server that stops answering
// fails the test instead of hanging it.
constexpr timeval kSocketTimeout{20, 0};

// Returns an open descriptor that the caller must close; the failure paths close it before
// throwing.
int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // Set before connect() because on Linux the send timeout bounds the connection attempt too.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kSocketTimeout, sizeof kSocketTimeout) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSocketTimeout, sizeof kSocketTimeout) != 0) {
    ::close(fd);
    throw std::runtime_error("setsockopt failed");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  return fd;
}

void parse_reply(HttpReply& reply) {
  const size_t head_end = reply.raw.find("\r\n\r\n");
  // Without a complete head only raw is filled, and status stays 0.
  if (head_end == std::string::npos) return;
  std::string_view head(reply.raw.data(), head_end);
  // Taken as it came: chunked framing, if the server used it, stays in the body.
  reply.body = reply.raw.substr(head_end + 4);
  size_t line_end = head.find("\r\n");
  reply.status_line = std::string(head.substr(0, line_end));
  // "HTTP/1.1 200" has 12 characters, and the three from position 9 are "200". A shorter line
  // leaves status 0.
  if (reply.status_line.size() >= 12) reply.status = std::stoi(reply.status_line.substr(9, 3));
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const size_t colon = line.find(':');
    // Skips a line without a colon; the loop condition is still tested, so a last line of this
    // kind ends the loop.
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
}

}  // namespace

const std::string* HttpReply::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // Case is ignored and the first match wins. The pointer is into headers, so it lasts only as
    // long as that list is unchanged.
    if (boost::beast::iequals(n, name)) return &v;
  }
  return nullptr;
}

std::vector<std::string> HttpReply::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

boost::json::value HttpReply::json() const {
  return lumivexora::json::parse(body);
}

HttpReply send_raw(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds timeout) {
  const int fd = connect_loopback(port);
  HttpReply reply;
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could end
    // the whole test process. A send may take only part of the bytes, hence the offset.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before taking everything
    sent += static_cast<size_t>(n);
  }
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The timeout limits each wait for data, not the whole exchange. When it runs out, what has
    // arrived so far is still parsed.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.raw.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  parse_reply(reply);
  return reply;
}

HttpReply http_request(std::uint16_t port, std::string_view method, std::string_view target,
                       const HeaderList& headers, std::string_view body) {
  std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [name, value] : headers) {
    if (boost::beast::iequals(name, "Host")) has_host = true;
  }
  if (!has_host) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : headers) {
    // The empty Host already suppressed the default line above, so skipping it here sends a
    // request with no Host at all.
    if (boost::beast::iequals(name, "Host") && value.empty()) continue;
    request += name + ": " + value + "\r\n";
  }
  if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n";
  request += body;
  // No "Connection: close" is added. If the server keeps the connection open, the read lasts until
  // the timeout unless the caller passes that header.
  return send_raw(port, request);
}

IdleConnection::IdleConnection(std::uint16_t port) : fd_(connect_loopback(port)) {}

IdleConnection::~IdleConnection() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace lumivexora::test
