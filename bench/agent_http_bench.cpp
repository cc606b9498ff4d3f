// The agent program as a client sees it: time from exec to the first answered health request,
// resident memory when idle, and GET /v1/health with one connection per request at 1 and 32
// concurrent clients (requests per second, p50 and p99 latency).
//
//   agent_http_bench [seconds-per-load]    (the agent binary of this build is used)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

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

long resident_kib(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

void load(int port, int clients, double seconds) {
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<long> failures{0};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      while (Clock::now() < end) {
        const auto start = Clock::now();
        if (!health(port)) ++failures;
        latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  const auto pct = [&](double p) { return all[static_cast<size_t>(p * (all.size() - 1))]; };
  std::printf("%2d clients: %8.0f req/s  p50 %.3f ms  p99 %.3f ms  (%zu requests, %ld failed)\n",
              clients, all.size() / seconds, pct(0.50), pct(0.99), all.size(), failures.load());
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const int port = free_port();
  const auto data = std::filesystem::temp_directory_path() / ("agent-bench-" + std::to_string(::getpid()));
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("LUMIVEXORA_PRINT_PORT=" + std::to_string(port));
  env.push_back("LUMIVEXORA_PRINT_DATA_DIR=" + data.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = LUMIVEXORA_AGENT_BINARY;
  char* args[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 0, 0);

  pid_t pid;
  const auto exec_at = Clock::now();
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, args, envp.data()) != 0) return 1;
  while (!health(port)) {
    if (Clock::now() - exec_at > std::chrono::seconds(10)) return 1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - exec_at).count();
  std::printf("exec to first health answer: %.1f ms\n", first_ms);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf("idle resident memory: %.1f MiB (VmRSS)\n", resident_kib(pid, "VmRSS:") / 1024.0);

  load(port, 1, seconds);
  load(port, 32, seconds);
  std::printf("resident memory after load: %.1f MiB (VmRSS), peak %.1f MiB (VmHWM)\n",
              resident_kib(pid, "VmRSS:") / 1024.0, resident_kib(pid, "VmHWM:") / 1024.0);
  ::kill(pid, SIGINT);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(data);
  return 0;
}
