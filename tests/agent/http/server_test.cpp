#include "agent/http/server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/http_client.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_environment.hpp"

namespace lumivexora {
namespace {

using test::http_request;
using test::send_raw;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The transport alone, with a handler that echoes what it read ("/throw" throws something that
// is not a std::exception, "/hold" waits until release()).
class ServerUnderTest {
 public:
  explicit ServerUnderTest(http::ServerLimits limits = {}, http::ThreadStarter start_thread = {})
      : server_(
            "127.0.0.1", 0, [this](http::Request& r) { return handle(r); }, "Test/1", limits,
            std::move(start_thread)),
        thread_([this] { server_.serve_forever(); }) {}
  ~ServerUnderTest() {
    release();
    server_.close();
    thread_.join();
  }
  std::uint16_t port() const { return server_.port(); }
  http::Server& server() { return server_; }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_changed_.notify_all();
  }
  std::atomic<int> handled{0};
  std::atomic<int> holding{0};

 private:
  http::Response handle(http::Request& request) {
    ++handled;
    if (request.path() == "/throw") throw 42;
    if (request.path() == "/hold") {
      ++holding;
      std::unique_lock lock(mutex_);
      released_changed_.wait_for(lock, 20s, [this] { return released_; });
    }
    http::Response response;
    const auto length = http::content_length(request);
    const auto body = request.read_body(static_cast<size_t>(length.value_or(0)));
    response.body = request.method + " " + std::string(request.path()) + " " +
                    std::string(request.query()) + " " + std::string(body.text());
    response.headers = {{"Content-Length", std::to_string(response.body.size())}};
    return response;
  }

  std::mutex mutex_;
  std::condition_variable released_changed_;
  bool released_ = false;
  http::Server server_;
  std::thread thread_;
};

struct Trickled {
  bool closed_early = false;  // the server closed before everything was sent
  std::string answer;         // what came back
  Clock::duration took{};     // until the server closed
};

// Sends `at_once`, then `bytes` `chunk` bytes at a time with `pause` between, as a slow client
// would, stopping early when the server closes; then reads what comes back until the server
// closes.
Trickled trickle(std::uint16_t port, std::string_view at_once, std::string_view bytes, size_t chunk,
                 std::chrono::milliseconds pause) {
  test::IdleConnection connection(port);
  Trickled result;
  const auto start = Clock::now();
  ::send(connection.fd(), at_once.data(), at_once.size(), MSG_NOSIGNAL);
  while (!bytes.empty()) {
    const size_t n = std::min(chunk, bytes.size());
    if (::send(connection.fd(), bytes.data(), n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
      result.closed_early = true;
      break;
    }
    bytes.remove_prefix(n);
    pollfd p{connection.fd(), POLLIN, 0};
    if (!bytes.empty() && ::poll(&p, 1, static_cast<int>(pause.count())) > 0) {
      result.closed_early = true;
      break;
    }
  }
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(connection.fd(), buffer, sizeof buffer, 0)) > 0) {
    result.answer.append(buffer, static_cast<size_t>(n));
  }
  result.took = Clock::now() - start;
  return result;
}

bool closed_by_server(int fd) {
  pollfd p{fd, POLLIN, 0};
  char byte;
  return ::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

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

TEST(HttpServer, BodyLongerThanAnnounced_OnlyAnnouncedBytesReadAndAnswerArrives) {
  ServerUnderTest server;
  // Small: the extra bytes arrive with the head. Large: the body is read to its exact end and
  // the extra bytes wait on the socket, unseen by the parser. A client, like a browser, sends
  // everything before it reads; a reset while it sends loses the answer.
  struct Case {
    std::string body;
    size_t extra;
  } cases[] = {{"abc", 5}, {std::string(1 << 20, 'b'), 48u << 20}};
  for (const auto& c : cases) {
    const std::string request =
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(c.body.size()) +
        "\r\n\r\n" + c.body + std::string(c.extra, 'E');

    const Trickled result = trickle(server.port(), "", request, request.size(), 0ms);

    EXPECT_FALSE(result.closed_early) << c.extra;
    EXPECT_TRUE(result.answer.starts_with("HTTP/1.0 200 OK\r\n")) << c.extra;
    EXPECT_TRUE(result.answer.ends_with("\r\n\r\nPOST /  " + c.body)) << c.extra;
  }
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

TEST(HttpServer, ConnectionBound_OldestWaitingForItsHeadMakesRoom) {
  http::ServerLimits limits;
  limits.max_connections = 3;
  ServerUnderTest server(limits);
  std::vector<test::IdleConnection> idle;
  for (int i = 0; i < 3; ++i) {
    idle.emplace_back(server.port());
    ASSERT_TRUE(
        test::eventually([&] { return server.server().open_connections() == idle.size(); }));
  }

  const auto served = http_request(server.port(), "GET", "/x");

  EXPECT_EQ(served.status, 200);
  EXPECT_TRUE(test::eventually([&] { return closed_by_server(idle[0].fd()); }));
  EXPECT_FALSE(closed_by_server(idle[1].fd()));
  EXPECT_FALSE(closed_by_server(idle[2].fd()));
}

TEST(HttpServer, ConnectionBound_EveryoneBeingAnswered_RefusalArrivesEvenAfterABody) {
  http::ServerLimits limits;
  limits.max_connections = 2;
  ServerUnderTest server(limits);
  std::vector<test::HttpReply> held(2);
  std::vector<std::thread> holders;
  for (auto& reply : held) {
    holders.emplace_back([&] { reply = http_request(server.port(), "GET", "/hold"); });
  }
  ASSERT_TRUE(test::eventually([&] { return server.holding == 2; }));

  // The client sends its whole upload before it reads: the refusal must still reach it.
  // Larger than the socket buffers can hold, so the client is still sending when the server
  // is done with the connection.
  const std::string upload = "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 50331648\r\n\r\n" +
                             std::string(48u << 20, 'b');
  const Trickled refused = trickle(server.port(), "", upload, upload.size(), 0ms);
  server.release();
  for (auto& holder : holders) holder.join();

  EXPECT_FALSE(refused.closed_early);
  EXPECT_TRUE(refused.answer.starts_with("HTTP/1.0 503 Service Unavailable\r\n")) << refused.answer;
  EXPECT_NE(refused.answer.find("\r\nRetry-After: 1\r\n"), std::string::npos);
  EXPECT_EQ(held[0].status, 200);
  EXPECT_EQ(held[1].status, 200);
  EXPECT_EQ(server.handled, 2);
}

TEST(HttpServer, SlowClients_DroppedByHeadDeadlineOrBodyRate) {
  http::ServerLimits limits;
  limits.idle_timeout = 5s;  // never the reason here: every pause is far shorter
  limits.head_deadline = 300ms;
  limits.body_grace = 200ms;
  limits.min_body_bytes_per_second = 1000;
  ServerUnderTest server(limits);
  const std::string head = "POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n";
  const std::string body(1000, 'b');
  struct Case {
    const char* name;
    std::string at_once;
    std::string trickled;
    size_t chunk;
    std::chrono::milliseconds pause;
    bool answered;
  } cases[] = {
      // One byte every 50 ms: 3 s for the head, which is due 300 ms after its first byte.
      {"head a byte at a time", "", head, 1, 50ms, false},
      // 100 bytes per second after the head, for a minimum of 1000.
      {"body below the rate", head, body, 10, 100ms, false},
      // 2000 bytes per second: slow, but above the minimum.
      {"body above the rate", head, body, 100, 50ms, true},
  };
  for (const auto& c : cases) {
    const Trickled result = trickle(server.port(), c.at_once, c.trickled, c.chunk, c.pause);

    EXPECT_EQ(!result.answer.empty(), c.answered) << c.name;
    EXPECT_EQ(result.closed_early, !c.answered) << c.name;
    EXPECT_LT(result.took, 2s) << c.name;
  }
  EXPECT_EQ(server.handled, 2);  // the head that never came was not handled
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
