// The agent program under a flood of local clients that open connections and never finish a
// request: 600 that send nothing and 520 that send one byte of a request head every 2 s, held
// for the whole run. Meanwhile GET /v1/health on a new connection every 100 ms, as the host's
// poll would (it restarts the agent after a failed one): how many are answered 200 within 1 s,
// and how fast.
//
//   slow_clients_bench [seconds, default 60] [held|reopened|uploads, default held] [agent program]
//
// "reopened": every connection the agent closes is opened again at once, as a persistent
// attacker would. "uploads" measures something else: eight uploads that announce the largest
// print job (256 MiB), send all of it but the last MiB and wait; the agent's resident memory
// then. The agent program of this build is used unless another is named (to measure an older
// version the same way).

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/agent_process.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/slow_clients.hpp"

namespace {

// Eight uploads of 256 MiB announced, all but the last MiB sent, held; prints what came back and
// the agent's memory.
void held_uploads(int port, const lumivexora::test::AgentProcess& agent) {
  constexpr size_t kAnnounced = size_t{256} << 20;
  constexpr size_t kSent = kAnnounced - (size_t{1} << 20);
  std::vector<int> fds;
  std::vector<size_t> sent(8, 0);
  std::vector<std::string> answers(8);
  for (int i = 0; i < 8; ++i) {
    lumivexora::test::IdleConnection connection(static_cast<std::uint16_t>(port));
    const int fd = ::dup(connection.fd());
    const std::string head = "POST /v1/jobs/0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f" +
                             std::to_string(i) +
                             "?runId=aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee&printer=Label "
                             "HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                             "application/vnd.lumivexora.tspl\r\nContent-Length: " +
                             std::to_string(kAnnounced) + "\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  const std::string chunk(1 << 20, '\0');
  for (bool progress = true; progress;) {
    progress = false;
    for (size_t i = 0; i < fds.size(); ++i) {
      char buffer[4096];
      const ssize_t got = ::recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) answers[i].append(buffer, static_cast<size_t>(got));
      if (!answers[i].empty() || sent[i] >= kSent) continue;
      const ssize_t n = ::send(fds[i], chunk.data(), std::min(chunk.size(), kSent - sent[i]),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent[i] += static_cast<size_t>(n);
      progress = true;
    }
    if (progress) {
      pollfd p{fds[0], POLLOUT, 0};
      ::poll(&p, 1, 1);
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int refused = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (answers[i].empty()) continue;
    ++refused;
    std::printf("upload %zu: answered after %.1f MiB: %s\n", i, sent[i] / 1048576.0,
                answers[i].substr(0, answers[i].find("\r\n")).c_str());
  }
  std::printf("uploads held: %d of 8; agent VmRSS %.1f MiB, VmHWM %.1f MiB\n", 8 - refused,
              agent.status_kib("VmRSS:") / 1024.0, agent.status_kib("VmHWM:") / 1024.0);
  for (const int fd : fds) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  using lumivexora::test::AgentLog;
  using lumivexora::test::AgentProcess;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const std::string mode = argc > 2 ? argv[2] : "held";
  const bool reopen = mode == "reopened";
  const std::string program = argc > 3 ? argv[3] : LUMIVEXORA_AGENT_BINARY;
  const int port = lumivexora::test::free_loopback_port();
  const auto scratch =
      std::filesystem::temp_directory_path() / ("slow-clients-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch / "tmp");

  AgentProcess agent({"LUMIVEXORA_PRINT_PORT=" + std::to_string(port),
                      "LUMIVEXORA_PRINT_DATA_DIR=" + (scratch / "data").string(),
                      "TMPDIR=" + (scratch / "tmp").string()},
                     AgentLog::discarded, {program});
  // Until it listens: connecting fails before.
  for (int i = 0; i < 1000; ++i) {
    try {
      if (lumivexora::test::http_request(port, "GET", "/v1/health").status == 200) break;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(10ms);
  }
  if (mode == "uploads") {
    held_uploads(port, agent);
    agent.interrupt_and_wait();
    std::filesystem::remove_all(scratch);
    return 0;
  }
  const double cpu_before = agent.cpu_seconds();
  std::printf(
      "agent: %s\nflood: 600 idle + 520 trickling (1 byte / 2 s), %s; probes every "
      "100 ms for %d s\n",
      program.c_str(), reopen ? "reopened when closed" : "held", seconds);

  lumivexora::test::ProbeReport report;
  size_t closed = 0, failed_connects = 0;
  {
    lumivexora::test::SlowClientFlood flood(
        static_cast<std::uint16_t>(port),
        {.idle = 600, .trickling = 520, .byte_interval = 2000ms, .reopen = reopen});
    report = lumivexora::test::probe_health(static_cast<std::uint16_t>(port), 100ms,
                                            std::chrono::seconds(seconds), 1000ms);
    closed = flood.closed_by_server();
    failed_connects = flood.failed_connects();
  }
  const double cpu = agent.cpu_seconds() - cpu_before;

  std::printf("probes: %d, answered 200 within 1 s: %d (%.2f %%)\n", report.probes,
              report.answered_in_time, report.percent_in_time());
  for (const auto& [status, count] : report.outcomes) {
    std::printf("  outcome %s: %d\n",
                status == -1  ? "no connection"
                : status == 0 ? "no answer within 1 s"
                              : std::to_string(status).c_str(),
                count);
  }
  std::printf("latency of 200 answers: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              report.latency_quantile(0.5), report.latency_quantile(0.99),
              report.latency_quantile(1.0));
  std::printf("flood connections closed by the agent: %zu; failed connects: %zu\n", closed,
              failed_connects);
  std::printf(
      "agent CPU during the run: %.2f s (%.3f of one core); VmRSS %.1f MiB, VmHWM %.1f "
      "MiB\n",
      cpu, cpu / seconds, agent.status_kib("VmRSS:") / 1024.0, agent.status_kib("VmHWM:") / 1024.0);
  agent.interrupt_and_wait();
  std::filesystem::remove_all(scratch);
  return 0;
}
