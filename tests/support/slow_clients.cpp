/*
 * Holds many loopback connections open against a server and measures how it answers health
 * requests meanwhile. The flood's constructor opens the connections one after another and then
 * hands them to a single thread, which sends the trickled bytes and notices which connections the
 * server drops. Until the destructor has joined that thread, it alone touches the connection list;
 * other threads read only the atomic counters. The probes are independent of the flood and merge
 * their results under a mutex.
 */
#include "tests/support/slow_clients.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string_view>

namespace lumivexora::test {
namespace {

using Clock = std::chrono::steady_clock;

// A head that never ends: a trickling client never completes a request.
constexpr std::string_view kEndlessHead =
    "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// A loopback connection, made without blocking past `deadline`; -1 when it did not connect.
int connect_until(std::uint16_t port, Clock::time_point deadline) {
  // A non-blocking connect returns at once with EINPROGRESS, which lets poll() below limit the
  // wait.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    // Writability only says that the attempt has ended; SO_ERROR tells whether it succeeded. A
    // time left below zero is raised to 0, because poll() takes a negative timeout as no limit.
    pollfd p{fd, POLLOUT, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    int error = 0;
    socklen_t length = sizeof error;
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// One probe: the status of the answer, 0 when none came within the deadline, -1 without a
// connection.
int probe(std::uint16_t port, Clock::time_point deadline) {
  const int fd = connect_until(port, deadline);
  if (fd < 0) return -1;
  static constexpr std::string_view request =
      "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string reply;
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the test process.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // Recomputed on each pass, so an answer that arrives in pieces cannot stretch the deadline.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // Twelve characters reach to the end of the status: in "HTTP/1.1 200 OK" the three from index 9
  // are "200".
  if (!reply.starts_with("HTTP/1.") || reply.size() < 12) return 0;
  // Only a whole answer counts: the server closes after it.
  if (reply.find("\r\n\r\n") == std::string::npos) return 0;
  return std::stoi(reply.substr(9, 3));
}

}  // namespace

SlowClientFlood::SlowClientFlood(std::uint16_t port, FloodOptions options)
    : port_(port), options_(options) {
  const auto start = Clock::now();
  const int total = options_.idle + options_.trickling;
  for (int i = 0; i < total; ++i) {
    // The idle clients come first. With 10 idle and 4 trickling clients at 2000 ms, i runs from 10
    // to 13 for the latter, i % 4 gives 2, 3, 0, 1 and the offsets are 1000, 1500, 0 and 500 ms.
    // The max() avoids dividing by zero when none trickle.
    const bool trickling = i >= options_.idle;
    // Spread the trickling clients' bytes over the interval, as independent clients would be.
    const auto offset = options_.byte_interval * (i % std::max(options_.trickling, 1)) /
                        std::max(options_.trickling, 1);
    Connection c = connect_one(trickling, start + offset);
    if (c.fd >= 0) connections_.push_back(c);
  }
  // Started last, so the list is complete before the thread uses it.
  thread_ = std::thread([this] { run(); });
}

SlowClientFlood::~SlowClientFlood() {
  // The thread has to be gone before the descriptors are closed, since it still polls and writes
  // to them.
  stop_ = true;
  thread_.join();
  for (const Connection& c : connections_) ::close(c.fd);
}

SlowClientFlood::Connection SlowClientFlood::connect_one(bool trickling, Clock::time_point first) {
  Connection c;
  c.fd = connect_until(port_, Clock::now() + std::chrono::seconds(5));
  if (c.fd < 0) ++failed_connects_;
  c.trickling = trickling;
  c.next_byte = first;
  return c;
}

void SlowClientFlood::run() {
  std::vector<pollfd> polls;
  while (!stop_) {
    const auto now = Clock::now();
    for (Connection& c : connections_) {
      if (!c.trickling || c.fd < 0 || now < c.next_byte) continue;
      // Past its end the text starts over. It holds no blank line, and neither does the joint, so
      // the head still does not end.
      const char byte = kEndlessHead[c.sent % kEndlessHead.size()];
      if (::send(c.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
        ++c.sent;
        ++bytes_sent_;
      }
      // Counted from now, also after a failed send: the same byte is tried again one interval
      // later, and delays are not made up with a burst.
      c.next_byte = now + options_.byte_interval;
    }
    polls.clear();
    // polls[i] belongs to connections_[i], so dropped connections are only marked with -1 in the
    // loop below and erased after it.
    for (const Connection& c : connections_) polls.push_back({c.fd, POLLIN, 0});
    // The 10 ms limit is also how soon the thread notices stop_ and bytes that have come due.
    if (::poll(polls.data(), polls.size(), 10) <= 0) continue;
    for (size_t i = 0; i < polls.size(); ++i) {
      if (polls[i].revents == 0) continue;
      // The server answered (a refusal) or closed: either way it let go of this connection.
      char sink[1024];
      // Answer bytes are read and thrown away; the connection counts as closed once recv() yields
      // none.
      if (::recv(connections_[i].fd, sink, sizeof sink, MSG_DONTWAIT) > 0) continue;
      ::close(connections_[i].fd);
      ++closed_by_server_;
      connections_[i].fd = -1;
      if (options_.reopen) {
        const bool trickling = connections_[i].trickling;
        // The replacement starts at the first head byte, due at once. If it cannot connect, it is
        // erased below and not tried again.
        connections_[i] = connect_one(trickling, Clock::now());
      }
    }
    std::erase_if(connections_, [](const Connection& c) { return c.fd < 0; });
  }
}

double ProbeReport::latency_quantile(double q) const {
  if (latencies.empty()) return -1;
  std::vector<double> sorted = latencies;
  std::sort(sorted.begin(), sorted.end());
  // With four latencies, q = 0.5 gives index 2, the third smallest; q = 1 gives 4, which is cut to
  // 3, the largest.
  const size_t index =
      std::min(sorted.size() - 1, static_cast<size_t>(q * static_cast<double>(sorted.size())));
  return sorted[index];
}

ProbeReport probe_health(std::uint16_t port, std::chrono::milliseconds every,
                         std::chrono::milliseconds duration, std::chrono::milliseconds limit) {
  ProbeReport report;
  std::mutex mutex;
  std::vector<std::thread> probes;
  const auto start = Clock::now();
  for (auto at = start; at < start + duration; at += every) {
    // Sleeping until fixed points keeps the rhythm free of drift: every 100 ms for 1 s starts 10
    // probes.
    std::this_thread::sleep_until(at);
    probes.emplace_back([&, at] {
      // The limit runs from when the thread really starts, so a late start is not charged to the
      // server.
      const auto began = std::max(at, Clock::now());
      const int status = probe(port, began + limit);
      const auto took = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
      std::lock_guard lock(mutex);
      ++report.probes;
      ++report.outcomes[status];
      if (status == 200) {
        report.latencies.push_back(took);
        if (took <= static_cast<double>(limit.count())) ++report.answered_in_time;
      }
    });
  }
  // The threads write to locals of this function, so all must end before it returns.
  for (auto& probe_thread : probes) probe_thread.join();
  return report;
}

}  // namespace lumivexora::test
