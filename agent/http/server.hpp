#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "agent/http/connection_table.hpp"
#include "agent/http/limits.hpp"
#include "agent/http/lingerer.hpp"
#include "agent/http/request.hpp"
#include "agent/http/socket_wait.hpp"

namespace lumivexora::http {

// Turns a parsed request into a response; never touches the socket except through
// Request::read_body. Must not throw (an escaped error is answered 500).
using Handler = std::function<Response(Request&)>;

// Runs `work` on a new thread of its own, detached; throws std::system_error when no thread can
// be made. The default makes a std::thread.
using ThreadStarter = std::function<void(std::function<void()> work)>;

// HTTP/1.0 on one listening socket (Boost.Asio, blocking calls only: no event loop runs), one
// request per connection, each connection served on a thread of its own (threads are reused once
// their connection is closed); when no thread can be made, the connection is served on the
// accepting thread. Nothing that goes wrong with one connection escapes it. Answers carry Server
// and Date headers; unsupported methods get 501, malformed heads 400. A head with a Content-Length
// the parser refuses still reaches the handler, with that header as sent, so the route answers it
// by its own rules.
class Server {
 public:
  // Resolves `host`, binds (prepare_listening_socket: address reuse, or the address for itself
  // on Windows) and listens. Throws std::system_error.
  Server(const std::string& host, std::uint16_t port, Handler handler, std::string server_name,
         ServerLimits limits = {}, ThreadStarter start_thread = {});
  // Closes the socket, ends open connections and waits for their threads.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const { return port_; }

  // Accepts until close() is called or *external_stop becomes true; wakes every 0.5 s to look
  // at *external_stop.
  void serve_forever(const std::atomic<bool>* external_stop = nullptr);
  // Stops listening and wakes serve_forever at once; running connections go on.
  void close();
  // Stops listening, drops the connections still waiting for their request head and waits up to
  // `grace` for the requests being answered. True when none is left.
  bool finish(std::chrono::milliseconds grace);

  size_t open_connections() const { return table_.open(); }

 private:
  struct Pending {
    Socket socket;
    std::string client_address;
  };
  // Idle connection threads are kept for the next connections: making a thread per connection
  // anew costs more than answering a health request.
  static constexpr std::chrono::seconds kIdleWorkerLifetime{30};
  static constexpr size_t kMaxIdleWorkers = 64;

  void hand_over(Socket socket, std::string client_address);
  void work();
  void serve_connection(Socket socket, const std::string& client_address);
  // Reads the request and writes the answer; true when input may be left unread.
  bool answer_connection(Socket& socket, const std::string& client_address);
  // Answers 503 without reading, in a way the client can read the answer.
  void refuse(Socket socket);
  void report_pressure();
  void close_quietly_acceptor();

  Handler handler_;
  std::string server_name_;
  ServerLimits limits_;
  ThreadStarter start_thread_;
  // Only blocking calls use it, on any thread; nothing runs it.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  NativeSocket listen_handle_{};  // for close() from another thread
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  ConnectionTable table_;
  Lingerer lingerer_;
  std::chrono::steady_clock::time_point last_pressure_report_{};
  std::mutex workers_mutex_;
  std::condition_variable workers_done_;
  std::condition_variable work_ready_;
  std::deque<Pending> pending_;  // accepted, waiting for their thread
  size_t idle_workers_ = 0;
  size_t threads_ = 0;
};

// "Sun, 06 Nov 1994 08:49:37 GMT" for now.
std::string http_date_now();

}  // namespace lumivexora::http
