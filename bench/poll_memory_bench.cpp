// Resident memory of the agent program while a page polls its active jobs for a long time: a
// store of 10 000 records (9 990 printed, 10 waiting in a disabled queue of a CUPS scheduler of
// the bench's own), polled by 32 clients, a new connection per poll, 300 000 polls in all.
// VmRSS is read after start-up (the store loaded, each active job polled once) and along the
// way. Goal: at the end within 1.25 times the start-up figure.
//
//   poll_memory_bench [--agent <program>] [--polls <count>]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "tests/support/agent_process.hpp"
#include "tests/support/print_jobs.hpp"
#include "tests/support/private_scheduler.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRecords = 10'000;
constexpr int kActive = 10;
constexpr int kClients = 32;

std::string job_id(int n) {
  return lumivexora::test::numbered_job_id(static_cast<unsigned>(n));
}

double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The snapshot "jobs.json" as the agent writes it: the active jobs first, then the printed ones.
void write_store(const fs::path& data, const std::vector<std::string>& request_ids) {
  const double now = wall_now();
  std::string text = "{";
  for (int n = 1; n <= kRecords; ++n) {
    const bool active = n <= kActive;
    const boost::json::object record{
        {"id", job_id(n)},
        {"runId", job_id(n)},
        {"printer", active ? "Lumi_Held" : "Lumi_Raw"},
        {"cupsJobId", active ? request_ids[n - 1] : "Lumi_Raw-" + std::to_string(n)},
        {"status", active ? "spooling" : "complete"},
        {"format", "tspl-raster-v2"},
        {"sha256", std::string(64, 'a')},
        {"createdAt", now - 600},
        {"updatedAt", now - 600}};
    if (n > 1) text += ',';
    text += lumivexora::json::to_text(boost::json::string(job_id(n))) + ":" +
            lumivexora::json::to_text(record);
  }
  text += "}";
  fs::create_directories(data);
  std::ofstream(data / "jobs.json", std::ios::binary) << text;
  fs::permissions(data / "jobs.json", fs::perms::owner_read | fs::perms::owner_write);
}

// One GET on a new connection from the loopback address 127.0.0.<source>: each client has a
// source address of its own, so that hundreds of thousands of closed connections do not use up
// the ephemeral ports of one. The status, or 0 with errno set.
unsigned poll_once(int port, int source, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000000u | static_cast<unsigned>(source));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return 0;
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
  ::close(fd);
  return reply.size() > 12 ? static_cast<unsigned>(std::atoi(reply.c_str() + 9)) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string agent_program;
  long polls = 300'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--agent") == 0) agent_program = argv[i + 1];
    if (std::strcmp(argv[i], "--polls") == 0) polls = std::atol(argv[i + 1]);
  }
  using namespace lumivexora;
  test::PrivateScheduler scheduler({});
  const fs::path job_file = scheduler.folder() / "label.bin";
  std::ofstream(job_file) << "label";
  std::vector<std::string> request_ids;
  for (int n = 0; n < kActive; ++n) {
    const CommandResult queued =
        scheduler.run({"/usr/bin/lp", "-d", "Lumi_Held", "-o", "raw", job_file.string()});
    const size_t at = queued.stdout_text.find("Lumi_Held-");
    request_ids.push_back(queued.stdout_text.substr(at, queued.stdout_text.find(' ', at) - at));
  }
  const fs::path data =
      fs::temp_directory_path() / ("poll-memory-bench-" + std::to_string(::getpid()));
  write_store(data, request_ids);

  const int port = test::free_loopback_port();
  const fs::path cups = scheduler.folder() / "cups";
  std::vector<std::string> command;
  if (!agent_program.empty()) command = {agent_program};
  test::AgentProcess agent(
      {"LUMIVEXORA_PRINT_PORT=" + std::to_string(port),
       "LUMIVEXORA_PRINT_DATA_DIR=" + data.string(), "CUPS_SERVER=" + (cups / "cups.sock").string(),
       "CUPS_SERVERROOT=" + (cups / "etc").string()},
      test::AgentLog::discarded, command);
  while (poll_once(port, 1, "/v1/health") != 200) std::this_thread::sleep_for(10ms);
  for (int n = 1; n <= kActive; ++n) poll_once(port, 1, "/v1/jobs/" + job_id(n));
  const long startup = agent.status_kib("VmRSS:");
  std::printf("store: %d records, %d active; %d clients, %ld polls\n", kRecords, kActive, kClients,
              polls);
  std::printf("%10s %10s %8s\n", "polls", "VmRSS MiB", "ratio");
  std::printf("%10d %10.1f %8.2f\n", 0, startup / 1024.0, 1.0);
  std::fflush(stdout);

  std::atomic<long> done{0};
  std::atomic<long> failed{0};
  std::vector<std::thread> clients;
  const auto started = std::chrono::steady_clock::now();
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (long i = c;; i += kClients) {
        if (done.fetch_add(1) >= polls) break;
        const unsigned status =
            poll_once(port, 2 + c, "/v1/jobs/" + job_id(static_cast<int>(i % kActive) + 1));
        if (status != 200) {
          if (failed++ == 0)
            std::fprintf(stderr, "first failed poll: %u, %s\n", status, std::strerror(errno));
        }
      }
    });
  }
  long worst = startup;
  for (long mark = polls / 10; mark <= polls; mark += polls / 10) {
    while (done.load() < mark) std::this_thread::sleep_for(50ms);
    const long rss = agent.status_kib("VmRSS:");
    worst = std::max(worst, rss);
    std::printf("%10ld %10.1f %8.2f\n", mark, rss / 1024.0, static_cast<double>(rss) / startup);
    std::fflush(stdout);
  }
  for (auto& client : clients) client.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long end = agent.status_kib("VmRSS:");
  std::printf("polls: %ld in %.0f s (%.0f/s), %ld not answered 200\n", polls, seconds,
              polls / seconds, failed.load());
  std::printf(
      "VmRSS after start-up %.1f MiB, at the end %.1f MiB, highest %.1f MiB: ratio %.2f "
      "(goal: under 1.25)\n",
      startup / 1024.0, end / 1024.0, worst / 1024.0, static_cast<double>(end) / startup);
  agent.interrupt_and_wait();
  fs::remove_all(data);
  return static_cast<double>(end) / startup < 1.25 ? 0 : 1;
}
