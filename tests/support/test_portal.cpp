/*
 * Runs an HTTPS server on one background thread and answers with whatever the test's handler
 * returns. The accept loop hands each socket to a Session, which goes through handshake, read,
 * handler, optional delay and write as a chain of asynchronous steps. Each pending step holds a
 * shared pointer to its Session, so a failed step simply drops the last reference and ends the
 * connection. The test thread and the server thread share the handler, the request log and the
 * counters, all guarded by one mutex.
 */
#include "tests/support/test_portal.hpp"

#include <stdlib.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/ascii.hpp"
#include "common/crypto.hpp"
#include "tests/support/test_certificates.hpp"

namespace lumivexora::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Renewed before the handshake, the read and each single write, so it bounds one step and not the
// whole connection.
constexpr auto io_limit = std::chrono::seconds(10);
// 16 MiB. A larger body makes the read fail, and the connection then ends without an answer or a
// log entry.
constexpr std::size_t request_body_limit = 16 * 1024 * 1024;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test portal: ") + what);
}

struct Credentials {
  std::string ca_pem;
  std::string server_chain_pem;
  std::string server_key_pem;
  std::string spki_sha256_base64;
};

Credentials make_credentials(CertificateNames names) {
  const char* alt_names =
      names == CertificateNames::loopback ? "IP:127.0.0.1,DNS:localhost" : "DNS:portal.invalid";
  TestCertificates made = make_test_certificates("Lumivexora test CA", "test portal", alt_names);
  return {std::move(made.ca_pem), std::move(made.server_pem), std::move(made.server_key_pem),
          crypto::base64_encode(made.server_spki_sha256)};
}

// Content-Length covers all the repeats: a body of 1000 bytes with repeat 3 announces 3000. The
// scripted headers are copied unchecked, so a handler that sets Content-Length itself would send
// it twice.
std::string answer_head(const PortalAnswer& answer) {
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(answer.status))) +
                     "\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(answer.body.size() * answer.repeat) + "\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

}  // namespace

std::string PortalRequest::header(std::string_view name) const {
  const std::string wanted = ascii::to_lower(name);
  for (const auto& [key, value] : headers) {
    if (ascii::to_lower(key) == wanted) return value;
  }
  return "";
}

PortalAnswer PortalAnswer::json(std::string body, unsigned status) {
  PortalAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "application/json"}};
  answer.body = std::move(body);
  return answer;
}

// ---- Server ----

class TestPortalServer {
 public:
  TestPortalServer(PortalHandler handler, CertificateNames names);
  ~TestPortalServer();

  PortalAnswer handle(const PortalRequest& request, std::size_t& index);
  void mark_answered(std::size_t index);
  void session_started();
  void session_ended();

  // Declared before the io_context: sessions still queued in it are destroyed with it and
  // report their end here.
  mutable std::mutex mutex;
  // Signalled each time a session ends; wait_idle() sleeps on it.
  mutable std::condition_variable idle;
  PortalHandler handler;
  // Only ever appended to, so the index a session got from handle() stays valid for
  // mark_answered().
  std::vector<PortalRequest> seen;
  std::size_t accepted = 0;
  // Sessions now alive, counted by the constructor and destructor of Session.
  std::size_t active = 0;

  Credentials credentials;
  std::filesystem::path folder;
  std::filesystem::path ca_path;
  ssl::context tls{ssl::context::tls_server};
  asio::io_context io;
  std::unique_ptr<tcp::acceptor> acceptor;
  unsigned short port = 0;

 private:
  void accept_next();
  std::thread thread_;
};

namespace {

// One connection: TLS handshake, one request, the scripted answer, close.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, TestPortalServer& server)
      : server_(server), stream_(std::move(socket), server.tls), timer_(server.io) {
    server_.session_started();
  }
  ~Session() { server_.session_ended(); }

  // Kept apart from the constructor because shared_from_this() works only once a shared_ptr owns
  // the session.
  void start() {
    beast::get_lowest_layer(stream_).expires_after(io_limit);
    stream_.async_handshake(ssl::stream_base::server,
                            [self = shared_from_this()](beast::error_code ec) {
                              if (!ec) self->read();
                            });
  }

 private:
  void read() {
    parser_.body_limit(request_body_limit);
    beast::get_lowest_layer(stream_).expires_after(io_limit);
    http::async_read(stream_, buffer_, parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (!ec) self->answer();
                     });
  }

  // Runs the handler on the server thread, so a slow handler holds up every other connection; a
  // scripted delay uses the timer and does not. The head and body are kept as members because the
  // asynchronous writes only point at their bytes.
  void answer() {
    const auto& message = parser_.get();
    PortalRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = message.body();
    const PortalAnswer scripted = server_.handle(request, index_);
    head_ = answer_head(scripted);
    body_ = scripted.body;
    // An empty body needs no writes after the head, whatever the repeat count.
    repeat_left_ = body_.empty() ? 0 : scripted.repeat;
    timer_.expires_after(scripted.delay);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->write(asio::buffer(self->head_));
    });
  }

  void write(asio::const_buffer bytes) {
    beast::get_lowest_layer(stream_).expires_after(io_limit);
    asio::async_write(stream_, bytes,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (!ec) self->written();
                      });
  }

  // Called after the head and again after each copy of the body. With repeat 3 the count goes 3,
  // 2, 1, 0 over three body writes, and the fourth call finishes the answer.
  void written() {
    if (repeat_left_ > 0) {
      --repeat_left_;
      write(asio::buffer(body_));
      return;
    }
    // Marked before the session ends, so a test that returns from wait_idle() already sees the
    // flag in requests().
    server_.mark_answered(index_);
    // No TLS close_notify exchange: the answer is delimited by Content-Length.
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  TestPortalServer& server_;
  beast::ssl_stream<beast::tcp_stream> stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  std::string head_;
  std::string body_;
  std::size_t repeat_left_ = 0;
  std::size_t index_ = 0;
};

}  // namespace

// The acceptor listens before the thread starts, so a client may connect as soon as the
// constructor returns.
TestPortalServer::TestPortalServer(PortalHandler portal_handler, CertificateNames names)
    : handler(std::move(portal_handler)), credentials(make_credentials(names)) {
  std::string templ = (std::filesystem::temp_directory_path() / "lvportal-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and templ then
  // holds the real name.
  require(::mkdtemp(templ.data()) != nullptr, "mkdtemp failed");
  folder = templ;
  ca_path = folder / "portal-ca.pem";
  std::ofstream(ca_path, std::ios::binary) << credentials.ca_pem;

  tls.use_certificate_chain(asio::buffer(credentials.server_chain_pem));
  tls.use_private_key(asio::buffer(credentials.server_key_pem), ssl::context::pem);
  acceptor =
      std::make_unique<tcp::acceptor>(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  port = acceptor->local_endpoint().port();
  // Queued before run(), which would return at once if it found no work.
  accept_next();
  thread_ = std::thread([this] { io.run(); });
}

// Stops the loop and joins before touching the acceptor, which the server thread uses until then.
// The join waits for a handler that is still running, so a handler must not block forever.
// Unfinished sessions are not completed; they go away with the io_context.
TestPortalServer::~TestPortalServer() {
  io.stop();
  thread_.join();
  acceptor.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// Keeps one accept pending and queues the next after starting each session. An error ends the loop
// for good.
void TestPortalServer::accept_next() {
  acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    {
      std::lock_guard lock(mutex);
      ++accepted;
    }
    std::make_shared<Session>(std::move(socket), *this)->start();
    accept_next();
  });
}

// Logs the request before calling the handler, so a test can see it while the answer is still
// being made or delayed. The handler is copied under the lock and called outside it, which lets it
// call requests() or set_handler() without a deadlock.
PortalAnswer TestPortalServer::handle(const PortalRequest& request, std::size_t& index) {
  PortalHandler current;
  {
    std::lock_guard lock(mutex);
    index = seen.size();
    seen.push_back(request);
    current = handler;
  }
  try {
    return current(request);
  } catch (const std::exception& e) {
    // An exception from the handler becomes a 599 answer with its text, so the test sees the cause
    // and the server thread keeps running.
    PortalAnswer failed;
    failed.status = 599;
    failed.body = std::string("test portal handler threw: ") + e.what();
    return failed;
  }
}

void TestPortalServer::mark_answered(std::size_t index) {
  std::lock_guard lock(mutex);
  seen.at(index).answered = true;
}

void TestPortalServer::session_started() {
  std::lock_guard lock(mutex);
  ++active;
}

void TestPortalServer::session_ended() {
  std::lock_guard lock(mutex);
  --active;
  idle.notify_all();
}

TestPortal::TestPortal(PortalHandler handler, CertificateNames names)
    : server_(std::make_unique<TestPortalServer>(std::move(handler), names)) {}

TestPortal::~TestPortal() = default;

unsigned short TestPortal::port() const {
  return server_->port;
}

std::string TestPortal::origin() const {
  return "https://127.0.0.1:" + std::to_string(server_->port);
}

const std::filesystem::path& TestPortal::ca_file() const {
  return server_->ca_path;
}

std::string TestPortal::ca_pem() const {
  return server_->credentials.ca_pem;
}

std::string TestPortal::spki_sha256_base64() const {
  return server_->credentials.spki_sha256_base64;
}

// Applies to requests that reach handle() from now on; a call already under way finishes with its
// own copy of the old handler.
void TestPortal::set_handler(PortalHandler handler) {
  std::lock_guard lock(server_->mutex);
  server_->handler = std::move(handler);
}

std::vector<PortalRequest> TestPortal::requests() const {
  std::lock_guard lock(server_->mutex);
  return server_->seen;
}

std::size_t TestPortal::connections() const {
  std::lock_guard lock(server_->mutex);
  return server_->accepted;
}

// Checks the count before sleeping, so it returns true at once when nothing is active, even if no
// client has connected yet. The wait releases the mutex, which ending sessions need to lower the
// count.
bool TestPortal::wait_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(server_->mutex);
  return server_->idle.wait_for(lock, limit, [&] { return server_->active == 0; });
}

}  // namespace lumivexora::test
