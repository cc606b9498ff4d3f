#include "agent/http/server.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/http/status.hpp>
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>

#include "agent/http/request_reader.hpp"
#include "agent/http/socket_io.hpp"
#include "common/log.hpp"

namespace lumivexora::http {
namespace {

namespace beast = boost::beast;

// How long a connection whose input was left unread is drained before it is closed, and a
// refused one (the client may not even have sent its request yet).
constexpr std::chrono::seconds kLingerAfterAnswer{2};
constexpr std::chrono::seconds kLingerAfterRefusal{1};
constexpr std::chrono::seconds kPressureReportInterval{10};

std::string reason_phrase(unsigned status) {
  const auto reason = beast::http::obsolete_reason(static_cast<beast::http::status>(status));
  return reason.empty() ? std::string("Unknown") : std::string(reason);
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

// The request line is the client's own bytes: the log's rule escapes what could break the line.
void log_request(const std::string& client, const std::string& request_line, unsigned status) {
  log::info("HTTP " + client + " - \"" + request_line + "\" " + std::to_string(status) + " -");
}

std::string peer_address(Socket& socket) {
  boost::system::error_code error;
  const auto peer = socket.remote_endpoint(error);
  return error ? std::string() : peer.address().to_string();
}

void close_quietly(Socket& socket) {
  boost::system::error_code ignored;
  socket.close(ignored);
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
      start_thread_(std::move(start_thread)),
      table_(limits.max_connections) {
  if (!start_thread_) {
    start_thread_ = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  }
  namespace ip = boost::asio::ip;
  const std::string service = std::to_string(port);
  boost::system::error_code error;
  ip::tcp::resolver resolver(io_);
  const auto found = resolver.resolve(host, service, ip::tcp::resolver::passive, error);
  if (error || found.empty()) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "cannot resolve listen address " + host + ": " + error.message());
  }
  const ip::tcp::endpoint endpoint = found.begin()->endpoint();
  const auto fail = [&](const boost::system::error_code& cause) {
    close_quietly_acceptor();
    throw std::system_error(cause, "cannot listen on " + host + ":" + service);
  };
  acceptor_.open(endpoint.protocol(), error);
  if (error) fail(error);
  prepare_listening_socket(native_socket(acceptor_));
  acceptor_.bind(endpoint, error);
  if (error) fail(error);
  acceptor_.listen(ip::tcp::acceptor::max_listen_connections, error);
  if (error) fail(error);
  // Non-blocking, so the accept loop can take all waiting connections and stop at the last.
  acceptor_.non_blocking(true, error);
  if (error) fail(error);
  const auto bound = acceptor_.local_endpoint(error);
  if (error) {
    log::warning("HTTP could not read the listening socket's port: " + error.message());
  }
  port_ = bound.port();
  listen_handle_ = native_socket(acceptor_);
}

void Server::close_quietly_acceptor() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

Server::~Server() {
  close();
  close_quietly_acceptor();
  table_.shut_down_all();
  std::unique_lock lock(workers_mutex_);
  work_ready_.notify_all();
  workers_done_.wait(lock, [this] { return threads_ == 0; });
}

void Server::close() {
  stopping_ = true;
  // On POSIX systems shutting the socket down stops listening and wakes a serving loop waiting
  // in poll at once (Windows leaves the wait to its half second); the socket itself is closed
  // when the object goes.
  if (acceptor_.is_open()) shutdown_socket(listen_handle_, ShutdownHow::both);
}

bool Server::finish(std::chrono::milliseconds grace) {
  close();
  table_.shut_down_waiting();
  return table_.wait_until_idle(std::chrono::steady_clock::now() + grace);
}

void Server::hand_over(Socket socket, std::string client_address) {
  bool spawn = false;
  {
    std::lock_guard lock(workers_mutex_);
    pending_.push_back({std::move(socket), std::move(client_address)});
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
    std::lock_guard lock(workers_mutex_);
    if (--threads_ == 0) workers_done_.notify_all();
  }
  for (;;) {
    std::optional<Pending> next;
    {
      std::lock_guard lock(workers_mutex_);
      if (pending_.size() <= idle_workers_) return;
      next.emplace(std::move(pending_.back()));
      pending_.pop_back();
    }
    serve_connection(std::move(next->socket), next->client_address);
  }
}

void Server::work() {
  std::unique_lock lock(workers_mutex_);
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
    serve_connection(std::move(next.socket), next.client_address);
    lock.lock();
  }
  // The last touch of this object: the destructor may run as soon as the lock is released.
  if (--threads_ == 0) workers_done_.notify_all();
}

void Server::serve_forever(const std::atomic<bool>* external_stop) {
  while (!stopping_ && !(external_stop && *external_stop)) {
    report_pressure();
    SocketWait listening{listen_handle_, WaitFor::read};
    if (wait_sockets({&listening, 1}, std::chrono::milliseconds(500)) <= 0) continue;
    // Take every connection that is waiting before looking again.
    while (!stopping_) {
      boost::system::error_code error;
      Socket socket = acceptor_.accept(error);
      if (error) {
        // Out of descriptors: give running connections a moment to finish instead of spinning.
        if (error == boost::asio::error::no_descriptors) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        break;
      }
      // Reads and writes wait through wait_sockets, each with its own deadline.
      socket.non_blocking(true, error);
      if (error) {
        close_quietly(socket);
        continue;
      }
      if (!table_.admit(native_socket(socket))) {
        refuse(std::move(socket));
        continue;
      }
      std::string client_address = peer_address(socket);
      hand_over(std::move(socket), std::move(client_address));
    }
  }
}

void Server::refuse(Socket socket) {
  Response busy = plain_error(503, "Service Unavailable");
  busy.headers.emplace_back("Retry-After", "1");
  const std::string bytes = serialize(busy, server_name_);
  // A new socket's send buffer takes this whole; the accepting thread never waits on a client.
  boost::system::error_code ignored;
  socket.write_some(boost::asio::buffer(bytes), ignored);
  shutdown_socket(native_socket(socket), ShutdownHow::send);
  lingerer_.add(std::move(socket), kLingerAfterRefusal);
}

// One warning per interval at most: under a flood a line per connection would bury the log.
void Server::report_pressure() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_pressure_report_ < kPressureReportInterval) return;
  const ConnectionTable::Pressure pressure = table_.take_pressure();
  if (pressure.evicted == 0 && pressure.refused == 0) return;
  last_pressure_report_ = now;
  log::warning("HTTP connection limit of " + std::to_string(limits_.max_connections) +
               " reached: closed " + std::to_string(pressure.evicted) +
               " connections still waiting for their request head, refused " +
               std::to_string(pressure.refused));
}

void Server::serve_connection(Socket socket, const std::string& client_address) {
  bool unread_input = false;
  try {
    unread_input = answer_connection(socket, client_address);
  } catch (const std::exception& error) {
    log::error("HTTP connection from " + client_address + " failed", error.what());
  } catch (...) {
    log::error("HTTP connection from " + client_address + " failed", "unknown error");
  }
  table_.remove(native_socket(socket));
  if (unread_input) {
    shutdown_socket(native_socket(socket), ShutdownHow::send);
    lingerer_.add(std::move(socket), kLingerAfterAnswer);
  } else {
    close_quietly(socket);
  }
}

bool Server::answer_connection(Socket& socket, const std::string& client_address) {
  RequestReader reader(socket, limits_);
  Request request;
  request.client_address = client_address;
  Response response;
  std::string request_line;
  // Whether the client may still be sending what nobody read (a refused body, a bad head).
  bool unread_input = true;
  switch (reader.read_head(request)) {
    case HeadStatus::ended:
    case HeadStatus::timed_out:
      // Nothing, or a head cut short: the client left or stalled; there is no one to answer.
      return false;
    case HeadStatus::too_large:
      request_line = reader.first_line();
      response = plain_error(431, "Request Header Fields Too Large");
      break;
    case HeadStatus::malformed:
      request_line = reader.first_line();
      response = plain_error(400, "Bad Request");
      break;
    case HeadStatus::complete: {
      // Closed while its head arrived: a stop, which waits only for busy connections, must not
      // find the request acted on after it.
      if (!table_.head_received(native_socket(socket))) return false;
      request_line = request.request_line;
      const std::string& m = request.method;
      if (m != "GET" && m != "POST" && m != "DELETE" && m != "OPTIONS") {
        response = plain_error(501, "Unsupported method");
        break;
      }
      request.set_body_source(&reader);
      try {
        response = handler_(request);
      } catch (const ConnectionLost& lost) {
        log::warning("HTTP " + client_address + " - connection lost: " + lost.what());
        return false;
      } catch (const std::exception& error) {
        log::error("Print agent request failed", error.what());
        response = plain_error(500, "Internal Server Error");
      } catch (...) {
        log::error("Print agent request failed", "unknown error");
        response = plain_error(500, "Internal Server Error");
      }
      const auto announced = reader.announced_length();
      // Bytes past the announced body may already be on the socket, unseen by the parser.
      unread_input = reader.length_refused() || reader.buffered() > 0 ||
                     (announced && *announced > 0 && !request.body_read()) || input_pending(socket);
      break;
    }
  }
  write_all(socket, serialize(response, server_name_), limits_.idle_timeout);
  log_request(client_address, request_line, response.status);
  return unread_input;
}

}  // namespace lumivexora::http
