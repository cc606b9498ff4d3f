// The agent program as a client sees it: time from exec to the first answered health request,
// resident memory when idle, and GET /v1/health with one connection per request at 1 and 32
// concurrent clients (requests per second, p50 and p99 latency). The clients run on one thread
// with epoll, as wrk would; the agent is started fresh, with a new data folder. With a CUPS
// scheduler in reach (CUPS_SERVER, as scripts/test-env/start.sh sets it), also the cost of one
// label submission through HTTP to the queue Lumi_Raw (median and p90 of 20).
//
//   agent_http_bench [seconds-per-load] [--windows] [--agent <program>]
// The agent program of the same build is used; --windows measures the Windows agent under Wine
// (scripts/test-env/start.sh's prefix, LUMIVEXORA_WINDOWS_AGENT of the build) right after it,
// in the same run; --agent measures another Linux agent program (an older build) right before it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/agent_process.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/label_generator.hpp"
#include "tests/support/windows_agent.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// One connection, one GET /v1/health; true when a 200 came back.
bool health(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return false;
  }
  static const char request[] = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
  char buffer[4096];
  std::string reply;
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
  ::close(fd);
  return reply.starts_with("HTTP/1.0 200");
}

// `clients` connections in flight at all times from one thread (epoll), each a new connection
// with one GET /v1/health, so the client costs the shared cores as little as possible.
void load(int port, int clients, double seconds) {
  struct Slot {
    int fd = -1;
    Clock::time_point start;
    bool sent = false;
    std::string reply;
  };
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<Slot> slots(clients);
  std::vector<double> latencies;
  long failures = 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  static const char request[] = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

  const auto open_slot = [&](int i) {
    Slot& slot = slots[i];
    slot = Slot{};
    slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    slot.start = Clock::now();
    ::connect(slot.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    epoll_event e{};
    e.events = EPOLLOUT | EPOLLIN;
    e.data.u32 = static_cast<uint32_t>(i);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, slot.fd, &e);
  };
  for (int i = 0; i < clients; ++i) open_slot(i);

  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<epoll_event> events(clients);
  char buffer[4096];
  while (Clock::now() < end) {
    const int n = ::epoll_wait(ep, events.data(), clients, 100);
    for (int k = 0; k < n; ++k) {
      const int i = static_cast<int>(events[k].data.u32);
      Slot& slot = slots[i];
      if (!slot.sent && (events[k].events & EPOLLOUT)) {
        ::send(slot.fd, request, sizeof request - 1, MSG_NOSIGNAL);
        slot.sent = true;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = static_cast<uint32_t>(i);
        ::epoll_ctl(ep, EPOLL_CTL_MOD, slot.fd, &e);
        continue;
      }
      const ssize_t got = ::recv(slot.fd, buffer, sizeof buffer, 0);
      if (got > 0) {
        slot.reply.append(buffer, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EAGAIN) continue;
      // The server closed: one request done.
      if (slot.reply.starts_with("HTTP/1.0 200")) {
        latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - slot.start).count());
      } else {
        ++failures;
      }
      ::close(slot.fd);
      open_slot(i);
    }
  }
  for (auto& slot : slots) ::close(slot.fd);
  ::close(ep);
  std::sort(latencies.begin(), latencies.end());
  const auto pct = [&](double p) {
    return latencies[static_cast<size_t>(p * (latencies.size() - 1))];
  };
  std::printf("%2d clients: %8.0f req/s  p50 %.3f ms  p99 %.3f ms  (%zu requests, %ld failed)\n",
              clients, latencies.size() / seconds, pct(0.50), pct(0.99), latencies.size(),
              failures);
}

// Label submissions one after the other, each a new job id, to a raw queue of the scheduler.
void submissions(int port, int count) {
  const std::string payload =
      lumivexora::test::make_label_job(lumivexora::test::Language::tspl, {.labels = 1});
  std::vector<double> costs;
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    char job[48];
    std::snprintf(job, sizeof job, "%08x-6d7c-4b8a-9998-c7d6e5f4a312",
                  static_cast<unsigned>(::getpid()) * 64u + static_cast<unsigned>(i));
    const auto start = Clock::now();
    const auto reply = lumivexora::test::http_request(
        static_cast<std::uint16_t>(port), "POST",
        std::string("/v1/jobs/") + job +
            "?runId=aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee&printer=Lumi_Raw&title=bench",
        {{"Content-Type", "application/vnd.lumivexora.tspl"}}, payload);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (reply.status == 200) {
      costs.push_back(ms);
    } else {
      ++failures;
    }
  }
  if (costs.empty()) {
    std::printf("submission: every one of %d failed\n", count);
    return;
  }
  std::sort(costs.begin(), costs.end());
  std::printf(
      "submission of a %zu-byte TSPL label: median %.1f ms  p90 %.1f ms  (%zu, %d failed)\n",
      payload.size(), costs[costs.size() / 2], costs[costs.size() * 9 / 10], costs.size(),
      failures);
}

// One agent, started fresh: `command` empty means the Linux agent of this build; `wine` says the
// command runs the Windows agent.
int measure(const char* name, const std::vector<std::string>& command, double seconds,
            bool wine = false) {
  using lumivexora::test::AgentLog;
  using lumivexora::test::AgentProcess;
  const int port = lumivexora::test::free_loopback_port();
  const auto data =
      std::filesystem::temp_directory_path() / ("agent-bench-" + std::to_string(::getpid()));
  const std::string data_text = wine ? lumivexora::test::wine_path(data) : data.string();
  std::printf("== %s\n", name);

  const auto exec_at = Clock::now();
  AgentProcess agent(
      {"LUMIVEXORA_PRINT_PORT=" + std::to_string(port), "LUMIVEXORA_PRINT_DATA_DIR=" + data_text},
      AgentLog::discarded, command);
  while (!health(port)) {
    if (Clock::now() - exec_at > std::chrono::seconds(60)) return 1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - exec_at).count();
  std::printf("exec to first health answer: %.1f ms\n", first_ms);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf("idle resident memory: %.1f MiB (VmRSS)\n", agent.status_kib("VmRSS:") / 1024.0);

  load(port, 1, seconds);
  load(port, 32, seconds);
  std::printf("resident memory after load: %.1f MiB (VmRSS), peak %.1f MiB (VmHWM)\n",
              agent.status_kib("VmRSS:") / 1024.0, agent.status_kib("VmHWM:") / 1024.0);
  if (std::getenv("CUPS_SERVER")) submissions(port, 20);
  agent.interrupt_and_wait();
  std::filesystem::remove_all(data);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5.0;
  bool windows = false;
  std::string other_agent;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--windows") {
      windows = true;
    } else if (std::string_view(argv[i]) == "--agent" && i + 1 < argc) {
      other_agent = argv[++i];
    } else {
      seconds = std::atof(argv[i]);
    }
  }
  if (!other_agent.empty()) {
    if (const int failed = measure(other_agent.c_str(), {other_agent}, seconds); failed != 0) {
      return failed;
    }
  }
  if (const int failed = measure("Linux agent", {}, seconds); failed != 0) return failed;
  if (!windows) return 0;
  const auto command = lumivexora::test::windows_agent_command();
  if (command.empty()) {
    std::fprintf(stderr, "no Windows agent or Wine prefix (scripts/test-env/start.sh)\n");
    return 1;
  }
  return measure("Windows agent under Wine", command, seconds, true);
}
