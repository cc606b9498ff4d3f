#include "agent/http/server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/support/http_client.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_environment.hpp"

namespace lumivexora {
namespace {

using test::http_request;
using test::send_raw;

// The transport alone, with a handler that echoes what it read ("/throw" throws something that
// is not a std::exception).
class ServerUnderTest {
 public:
  explicit ServerUnderTest(http::ServerLimits limits = {}, http::ThreadStarter start_thread = {})
      : server_(
            "127.0.0.1", 0, [this](http::Request& r) { return handle(r); }, "Test/1", limits,
            std::move(start_thread)),
        thread_([this] { server_.serve_forever(); }) {}
  ~ServerUnderTest() {
    server_.close();
    thread_.join();
  }
  std::uint16_t port() const { return server_.port(); }
  http::Server& server() { return server_; }
  std::atomic<int> handled{0};

 private:
  http::Response handle(http::Request& request) {
    ++handled;
    if (request.path() == "/throw") throw 42;
    http::Response response;
    const auto length = http::content_length(request);
    const auto body = request.read_body(static_cast<size_t>(length.value_or(0)));
    response.body = request.method + " " + std::string(request.path()) + " " +
                    std::string(request.query()) + " " + std::string(body.text());
    response.headers = {{"Content-Length", std::to_string(response.body.size())}};
    return response;
  }

  http::Server server_;
  std::thread thread_;
};

TEST(HttpServer, Answer_IsHttp10WithServerAndDateAndClosesConnection) {
  ServerUnderTest server;

  const auto reply = send_raw(server.port(),
                              "POST /echo?a=1 HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n"
                              "Content-Length: 5\r\n\r\nhello");

  EXPECT_EQ(reply.status_line, "HTTP/1.0 200 OK");
  ASSERT_GE(reply.headers.size(), 2u);
  EXPECT_EQ(reply.headers[0].first, "Server");
  EXPECT_EQ(reply.headers[1].first, "Date");
  EXPECT_EQ(reply.body, "POST /echo a=1 hello");  // read until close: the server closed it
}

TEST(HttpServer, MalformedOrUnsupported_GetStandardErrorsAndServerGoesOn) {
  ServerUnderTest server;
  struct Case {
    const char* name;
    std::string bytes;
    unsigned status;  // 0: dropped without an answer
  } cases[] = {
      {"PUT", "PUT / HTTP/1.1\r\nHost: x\r\n\r\n", 501},
      {"unknown method", "BREW /pot HTTP/1.1\r\nHost: x\r\n\r\n", 501},
      {"lower-case get", "get / HTTP/1.1\r\nHost: x\r\n\r\n", 501},
      {"garbage request line", std::string("\x01\x02\xff garbage\r\n\r\n", 15), 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"header block of megabytes",
       "GET / HTTP/1.1\r\nX-Big: " + std::string(3 << 20, 'a') + "\r\n\r\n", 431},
      {"client leaves mid-head", "GET / HTTP/1.1\r\nHost:", 0},
  };
  for (const auto& c : cases) {
    if (c.status == 0) {
      // Half-close so the server sees the end of input.
      test::IdleConnection connection(server.port());
      ::send(connection.fd(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
      ::shutdown(connection.fd(), SHUT_WR);
      char byte;
      EXPECT_EQ(::recv(connection.fd(), &byte, 1, 0), 0) << c.name;
      continue;
    }
    EXPECT_EQ(send_raw(server.port(), c.bytes).status, c.status) << c.name;
  }
  EXPECT_EQ(server.handled, 0);
  EXPECT_EQ(http_request(server.port(), "GET", "/after").status, 200);
}

TEST(HttpServer, BodyShorterThanAnnounced_DroppedWithoutAnswer) {
  ServerUnderTest server;
  test::IdleConnection connection(server.port());
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly-part";

  ::send(connection.fd(), head.data(), head.size(), MSG_NOSIGNAL);
  ::shutdown(connection.fd(), SHUT_WR);
  char byte;
  const auto received = ::recv(connection.fd(), &byte, 1, 0);

  EXPECT_EQ(received, 0);
  EXPECT_EQ(http_request(server.port(), "GET", "/after").status, 200);
}

TEST(HttpServer, BodyLongerThanAnnounced_OnlyAnnouncedBytesRead) {
  ServerUnderTest server;

  const auto reply =
      send_raw(server.port(), "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabcEXTRA");

  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "POST /  abc");
}

TEST(HttpServer, ManyIdleConnections_DoNotDelayOthers) {
  ServerUnderTest server;
  std::vector<test::IdleConnection> idle;
  for (int i = 0; i < 200; ++i) idle.emplace_back(server.port());

  const auto start = std::chrono::steady_clock::now();
  const auto reply = http_request(server.port(), "GET", "/health");
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(reply.status, 200);
  // A generous bound: the point is that idle clients do not block, not the speed.
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(HttpServer, ConnectionBound_ExtraClientsRefusedWith503) {
  http::ServerLimits limits;
  limits.max_connections = 3;
  ServerUnderTest server(limits);
  std::vector<test::IdleConnection> idle;
  for (int i = 0; i < 3; ++i) idle.emplace_back(server.port());
  ASSERT_TRUE(test::eventually([&] { return server.server().open_connections() == 3; }));

  const auto refused = http_request(server.port(), "GET", "/x");
  idle.clear();
  ASSERT_TRUE(test::eventually([&] { return server.server().open_connections() == 0; }));
  const auto served = http_request(server.port(), "GET", "/x");

  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(served.status, 200);
}

TEST(HttpServer, IdleClient_DroppedAfterTimeout) {
  http::ServerLimits limits;
  limits.idle_timeout = std::chrono::milliseconds(200);
  ServerUnderTest server(limits);
  test::IdleConnection connection(server.port());

  char byte;
  const auto received = ::recv(connection.fd(), &byte, 1, 0);  // blocks until the server closes

  EXPECT_EQ(received, 0);
  EXPECT_EQ(server.handled, 0);
}

TEST(HttpServer, HandlerThrowsNonStandardError_Answered500AndServerGoesOn) {
  ServerUnderTest server;

  const auto thrown = http_request(server.port(), "GET", "/throw");
  const auto after = http_request(server.port(), "GET", "/after");

  EXPECT_EQ(thrown.status, 500);
  EXPECT_EQ(after.status, 200);
}

TEST(HttpServer, NoThreadCanBeMade_ConnectionsServedOnTheAcceptingThread) {
  const test::LogCapture log;
  ServerUnderTest server({}, [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });

  const auto first = http_request(server.port(), "POST", "/one", {}, "body");
  const auto second = http_request(server.port(), "GET", "/two");

  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "POST /one  body");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(log.records_with("could not start a connection thread").size(), 2u);
}

TEST(HttpServer, BusyAddress_ThrowsOnBind) {
  ServerUnderTest first;

  EXPECT_THROW(http::Server("127.0.0.1", first.port(), {}, "Test/1"), std::system_error);
}

}  // namespace
}  // namespace lumivexora
