#include "agent/http/server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>
#include <thread>

#include "common/log.hpp"

namespace lumivexora::http {
namespace {

namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Blocking socket reads with an idle time-out, shaped as a Beast SyncReadStream.
class TimedSocket {
 public:
  TimedSocket(int fd, std::chrono::milliseconds idle) : fd_(fd), idle_(idle) {}

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    ec = {};
    auto it = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    for (; it != end; ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      return read_into(b.data(), b.size(), ec);
    }
    return 0;
  }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    const size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  size_t read_into(void* data, size_t size, boost::system::error_code& ec) {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(idle_.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
      const ssize_t n = ::recv(fd_, data, size, 0);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      ec = boost::system::error_code(errno, boost::system::generic_category());
      return 0;
    }
  }

  // Sends everything or gives up after the idle time-out without progress.
  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(idle_.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  std::chrono::milliseconds idle_;
};

// The body: first what the head read already buffered, then the socket.
class ConnectionBody final : public BodySource {
 public:
  ConnectionBody(TimedSocket& socket, beast::flat_buffer& buffered)
      : socket_(socket), buffered_(buffered) {}

  void read_exact(std::byte* destination, size_t size) override {
    const size_t from_buffer = std::min(size, buffered_.size());
    if (from_buffer > 0) {
      std::memcpy(destination, buffered_.data().data(), from_buffer);
      buffered_.consume(from_buffer);
    }
    size_t done = from_buffer;
    while (done < size) {
      boost::system::error_code ec;
      const size_t n = socket_.read_into(destination + done, size - done, ec);
      if (ec) throw ConnectionLost("request body incomplete: " + ec.message());
      done += n;
    }
  }

 private:
  TimedSocket& socket_;
  beast::flat_buffer& buffered_;
};

std::string reason_phrase(unsigned status) {
  const auto reason = beast::http::obsolete_reason(static_cast<beast::http::status>(status));
  return reason.empty() ? std::string("Unknown") : std::string(reason);
}

// Control characters and non-ASCII bytes of a request line as \xNN, so a log line stays one line.
std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string serialize(const Response& response, const std::string& server_name) {
  std::string out =
      "HTTP/1.0 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
  out += "Server: " + server_name + "\r\n";
  out += "Date: " + http_date_now() + "\r\n";
  for (const auto& [name, value] : response.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  out += response.body;
  return out;
}

Response plain_error(unsigned status, const std::string& message) {
  Response r;
  r.status = status;
  r.body = std::to_string(status) + " " + message + "\n";
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"},
               {"Content-Length", std::to_string(r.body.size())},
               {"Connection", "close"}};
  return r;
}

void log_request(const std::string& client, const std::string& request_line, unsigned status) {
  log::info("HTTP " + client + " - \"" + printable(request_line) + "\" " + std::to_string(status) +
            " -");
}

// After an answer that left input unread: stop sending, then read what the client still sends
// for a moment, so closing does not reset the connection before the client has read the answer.
void linger_close(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  char sink[16384];
  size_t drained = 0;
  while (drained < (64u << 20)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
  ::close(fd);
}

std::string peer_address(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
              sizeof text);
  }
  return text;
}

}  // namespace

std::string http_date_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday],
                utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

Server::Server(const std::string& host, std::uint16_t port, Handler handler,
               std::string server_name, ServerLimits limits, ThreadStarter start_thread)
    : handler_(std::move(handler)),
      server_name_(std::move(server_name)),
      limits_(limits),
      start_thread_(std::move(start_thread)) {
  if (!start_thread_) {
    start_thread_ = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "cannot resolve listen address " + host + ": " + gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  // Non-blocking, so the accept loop can take all waiting connections and stop at the last.
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw_errno("socket");
  const int yes = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
    // Only a restart soon after a stop suffers: binding may fail while old connections linger.
    log::warning(std::string("HTTP could not set address reuse on the listening socket: ") +
                 std::strerror(errno));
  }
  if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(),
                            "cannot listen on " + host + ":" + service);
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    log::warning(std::string("HTTP could not read the listening socket's port: ") +
                 std::strerror(errno));
  }
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                            : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
  listen_fd_ = fd;
}

Server::~Server() {
  close();
  if (const int fd = listen_fd_.exchange(-1); fd >= 0) ::close(fd);
  std::unique_lock lock(connections_mutex_);
  for (int fd : connection_fds_) ::shutdown(fd, SHUT_RDWR);
  work_ready_.notify_all();
  connections_done_.wait(lock, [this] { return threads_ == 0; });
}

void Server::close() {
  stopping_ = true;
  // Shutting the socket down stops listening and wakes a serving loop blocked in poll at once;
  // the descriptor itself is released when the object goes.
  const int fd = listen_fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void Server::untrack(int fd) {
  std::lock_guard lock(connections_mutex_);
  connection_fds_.erase(fd);
}

void Server::hand_over(int fd, std::string client_address) {
  bool spawn = false;
  {
    std::lock_guard lock(connections_mutex_);
    connection_fds_.insert(fd);
    pending_.push_back({fd, std::move(client_address)});
    // Every connection gets a thread of its own: an idle one, or a new one when none is free.
    spawn = pending_.size() > idle_workers_;
    if (spawn) ++threads_;
  }
  work_ready_.notify_one();
  if (!spawn) return;
  try {
    start_thread_([this] { work(); });
    return;
  } catch (const std::system_error& error) {
    log::warning("HTTP could not start a connection thread (" + std::string(error.what()) +
                 "); serving on the accepting thread");
  }
  // No thread to spare: what no idle worker will take is served here, one after the other.
  {
    std::lock_guard lock(connections_mutex_);
    if (--threads_ == 0) connections_done_.notify_all();
  }
  for (;;) {
    Pending next;
    {
      std::lock_guard lock(connections_mutex_);
      if (pending_.size() <= idle_workers_) return;
      next = std::move(pending_.back());
      pending_.pop_back();
    }
    serve_connection(next.fd, std::move(next.client_address));
  }
}

void Server::work() {
  std::unique_lock lock(connections_mutex_);
  for (;;) {
    if (pending_.empty()) {
      // Enough idle threads already after a burst, or closing: this one ends.
      if (idle_workers_ >= kMaxIdleWorkers || stopping_) break;
      ++idle_workers_;
      work_ready_.wait_for(lock, kIdleWorkerLifetime,
                           [this] { return !pending_.empty() || stopping_.load(); });
      --idle_workers_;
      if (pending_.empty()) break;
    }
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    serve_connection(next.fd, std::move(next.client_address));
    lock.lock();
  }
  // The last touch of this object: the destructor may run as soon as the lock is released.
  if (--threads_ == 0) connections_done_.notify_all();
}

void Server::serve_forever(const std::atomic<bool>* external_stop) {
  const int listen_fd = listen_fd_.load();
  while (!stopping_ && !(external_stop && *external_stop)) {
    pollfd p{listen_fd, POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) continue;
    // Take every connection that is waiting before looking again.
    while (!stopping_) {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      const int fd =
          ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
      if (fd < 0) {
        // Out of descriptors: give running connections a moment to finish instead of spinning.
        if (errno == EMFILE || errno == ENFILE) ::usleep(50000);
        break;
      }
      if (open_connections_.load() >= limits_.max_connections) {
        log::warning("HTTP connection limit reached; refusing " + peer_address(peer));
        const std::string busy = serialize(plain_error(503, "Service Unavailable"), server_name_);
        (void)::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        continue;
      }
      ++open_connections_;
      hand_over(fd, peer_address(peer));
    }
  }
}

void Server::serve_connection(int fd, std::string client_address) {
  bool unread_input = false;
  try {
    unread_input = answer_connection(fd, client_address);
  } catch (const std::exception& error) {
    log::error("HTTP connection from " + client_address + " failed", error.what());
  } catch (...) {
    log::error("HTTP connection from " + client_address + " failed", "unknown error");
  }
  untrack(fd);
  if (unread_input) {
    linger_close(fd);
  } else {
    ::close(fd);
  }
  --open_connections_;
}

bool Server::answer_connection(int fd, const std::string& client_address) {
  TimedSocket socket(fd, limits_.idle_timeout);
  beast::flat_buffer buffer(limits_.max_header_bytes + 4096);
  beast::http::request_parser<beast::http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits_.max_header_bytes));
  // Body sizes are each route's own rule; the parser must not judge them.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.eager(false);

  Response response;
  std::string request_line;
  bool answer = true;
  // Whether the client may still be sending what nobody read (a refused body, a bad head).
  bool unread_input = true;
  boost::system::error_code ec;
  beast::http::read_header(socket, buffer, parser, ec);
  if (ec) {
    const std::string_view head(static_cast<const char*>(buffer.data().data()), buffer.size());
    request_line = std::string(head.substr(0, std::min(head.find("\r\n"), size_t{200})));
    if (ec == beast::http::error::header_limit || ec == beast::http::error::buffer_overflow) {
      response = plain_error(431, "Request Header Fields Too Large");
    } else if (head.empty() || ec == boost::asio::error::timed_out ||
               ec == beast::http::error::partial_message || ec == boost::asio::error::eof ||
               ec == beast::http::error::end_of_stream) {
      // Nothing, or a head cut short: the client left or stalled; there is no one to answer.
      answer = false;
    } else {
      response = plain_error(400, "Bad Request");
    }
  } else {
    const auto& head = parser.get();
    Request request;
    request.method = std::string(head.method_string());
    request.target = std::string(head.target());
    request.request_line = request.method + " " + request.target + " HTTP/" +
                           std::to_string(head.version() / 10) + "." +
                           std::to_string(head.version() % 10);
    request.client_address = client_address;
    for (const auto& field : head) {
      request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    request_line = request.request_line;
    const std::string& m = request.method;
    if (m != "GET" && m != "POST" && m != "DELETE" && m != "OPTIONS") {
      response = plain_error(501, "Unsupported method");
    } else {
      ConnectionBody body(socket, buffer);
      request.set_body_source(&body);
      try {
        response = handler_(request);
        const auto announced = parser.content_length();
        unread_input = buffer.size() > 0 || (announced && *announced > 0 && !request.body_read());
      } catch (const ConnectionLost& lost) {
        log::warning("HTTP " + client_address + " - connection lost: " + lost.what());
        answer = false;
      } catch (const std::exception& error) {
        log::error("Print agent request failed", error.what());
        response = plain_error(500, "Internal Server Error");
      } catch (...) {
        log::error("Print agent request failed", "unknown error");
        response = plain_error(500, "Internal Server Error");
      }
    }
  }
  if (!answer) return false;
  socket.write_all(serialize(response, server_name_));
  log_request(client_address, request_line, response.status);
  return unread_input;
}

}  // namespace lumivexora::http
