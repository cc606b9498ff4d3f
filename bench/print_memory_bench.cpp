// Peak resident memory of the agent program while one 256 MiB label job goes through
// POST /v1/jobs/<id>: a valid TSPL job of 473 labels of 108 x 300 mm at 300 dpi, sent to the
// printer "Lumi_Rejecting" (with the private scheduler the queue refuses it; without, the printer
// is missing), so the agent reads, validates, hashes and writes the whole payload before the
// printer fails. Goal: VmHWM under the payload size plus 48 MiB.
//
//   print_memory_bench    (the agent binary of this build is used)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/agent_process.hpp"
#include "tests/support/label_generator.hpp"

namespace {

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends everything, then reads the answer until the agent closes.
std::string exchange(int port, const std::string& head, const std::string& body) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  for (const std::string* part : {&head, &body}) {
    size_t sent = 0;
    while (sent < part->size()) {
      const ssize_t n = ::send(fd, part->data() + sent, part->size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
  ::close(fd);
  return reply;
}

}  // namespace

int main() {
  using namespace lumivexora;
  const std::string payload = test::make_label_job(
      test::Language::tspl, {.width_mm = 108, .height_mm = 300, .dpi = 300, .labels = 473});
  const int port = test::free_loopback_port();
  const auto data =
      std::filesystem::temp_directory_path() / ("print-memory-bench-" + std::to_string(::getpid()));
  test::AgentProcess agent({"LUMIVEXORA_PRINT_PORT=" + std::to_string(port),
                            "LUMIVEXORA_PRINT_DATA_DIR=" + data.string()},
                           test::AgentLog::discarded);
  for (int i = 0; i < 10000; ++i) {
    const int fd = connect_to(port);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long idle = agent.status_kib("VmHWM:");

  const std::string head =
      "POST /v1/jobs/0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0?runId="
      "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee&printer=Lumi_Rejecting HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\nContent-Type: application/vnd.lumivexora.tspl\r\n"
      "Content-Length: " +
      std::to_string(payload.size()) + "\r\n\r\n";
  const auto start = std::chrono::steady_clock::now();
  const std::string reply = exchange(port, head, payload);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = agent.status_kib("VmHWM:");

  const double payload_mib = static_cast<double>(payload.size()) / (1024.0 * 1024.0);
  std::printf("payload: %zu bytes (%.1f MiB), answered in %.2f s: %s\n", payload.size(),
              payload_mib, seconds, reply.substr(0, reply.find("\r\n")).c_str());
  std::printf("answer body: %s\n", reply.substr(reply.find("\r\n\r\n") + 4).c_str());
  std::printf("agent VmHWM idle: %.1f MiB, after the job: %.1f MiB\n", idle / 1024.0,
              peak / 1024.0);
  std::printf("peak over payload: %.1f MiB (goal: under 48 MiB)\n", peak / 1024.0 - payload_mib);
  agent.interrupt_and_wait();
  std::filesystem::remove_all(data);
  return peak / 1024.0 - payload_mib < 48.0 ? 0 : 1;
}
