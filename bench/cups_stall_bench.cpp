// Job requests while the CUPS scheduler stops answering: the agent program against a scheduler
// of its own (tests/support PrivateScheduler) that is stopped with SIGSTOP for 60 s. Before the
// stall one job is complete and one waits in a disabled queue; during it a submission, polls of
// both jobs, a cancellation and a second submission arrive at set times. Each request's wait is
// reported against the tool time-out (20 s). Goals: a GET of the complete job under 1 s; every
// job request under about 25 s.
//
//   cups_stall_bench [--agent <program>] [--stall <seconds>]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/agent_process.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/label_generator.hpp"
#include "tests/support/print_jobs.hpp"
#include "tests/support/private_scheduler.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using lumivexora::test::HttpReply;

std::string job_id(int n) {
  return lumivexora::test::numbered_job_id(static_cast<unsigned>(n));
}

// One request, waiting for its answer as long as the agent takes.
HttpReply ask(int port, const std::string& method, const std::string& target,
              const std::string& body = {}) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!body.empty()) {
    request += "Content-Type: application/vnd.lumivexora.tspl\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  try {
    return lumivexora::test::send_raw(static_cast<std::uint16_t>(port), request, 300s);
  } catch (const std::exception&) {
    return {};  // not listening yet
  }
}

std::string submit_target(int n, const char* printer) {
  return lumivexora::test::job_target(job_id(n), printer);
}

struct Timed {
  const char* what;
  double at_seconds;  // after the stall began
  std::string method, target, body;
  double wait_seconds = -1;
  unsigned status = 0;
  std::string answer;
};

}  // namespace

int main(int argc, char** argv) {
  std::string agent_program;
  int stall_seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--agent") == 0) agent_program = argv[i + 1];
    if (std::strcmp(argv[i], "--stall") == 0) stall_seconds = std::atoi(argv[i + 1]);
  }
  using namespace lumivexora;
  test::PrivateScheduler scheduler({});
  const std::string label = test::make_label_job(test::Language::tspl);
  const int port = test::free_loopback_port();
  const fs::path data =
      fs::temp_directory_path() / ("cups-stall-bench-" + std::to_string(::getpid()));
  const fs::path cups = scheduler.folder() / "cups";
  std::vector<std::string> command;
  if (!agent_program.empty()) command = {agent_program};
  test::AgentProcess agent(
      {"LUMIVEXORA_PRINT_PORT=" + std::to_string(port),
       "LUMIVEXORA_PRINT_DATA_DIR=" + data.string(), "CUPS_SERVER=" + (cups / "cups.sock").string(),
       "CUPS_SERVERROOT=" + (cups / "etc").string()},
      test::AgentLog::discarded, command);
  while (ask(port, "GET", "/v1/health").status != 200) std::this_thread::sleep_for(10ms);

  // Before the stall: job 1 printed and polled to "complete", job 2 waiting in a disabled queue.
  ask(port, "POST", submit_target(1, "Lumi_Raw"), label);
  for (int i = 0; i < 500; ++i) {
    if (ask(port, "GET", "/v1/jobs/" + job_id(1)).body.find("\"complete\"") != std::string::npos)
      break;
    std::this_thread::sleep_for(20ms);
  }
  ask(port, "POST", submit_target(2, "Lumi_Held"), label);

  std::vector<Timed> requests = {
      {"POST new job (Lumi_Raw)", 0.5, "POST", submit_target(3, "Lumi_Raw"), label},
      {"GET complete job", 1.0, "GET", "/v1/jobs/" + job_id(1), {}},
      {"GET active job", 1.5, "GET", "/v1/jobs/" + job_id(2), {}},
      {"GET active job again", 3.0, "GET", "/v1/jobs/" + job_id(2), {}},
      {"DELETE active job", 2.0, "DELETE", "/v1/jobs/" + job_id(2), {}},
      {"POST second new job", 2.5, "POST", submit_target(4, "Lumi_Raw"), label},
      {"GET complete job at 10 s", 10.0, "GET", "/v1/jobs/" + job_id(1), {}},
      {"GET complete job at 30 s", 30.0, "GET", "/v1/jobs/" + job_id(1), {}},
      {"GET active job at 30 s", 30.0, "GET", "/v1/jobs/" + job_id(2), {}},
  };
  scheduler.pause();
  const auto stalled = Clock::now();
  std::vector<std::thread> clients;
  for (auto& request : requests) {
    clients.emplace_back([&, r = &request] {
      std::this_thread::sleep_until(stalled + std::chrono::duration<double>(r->at_seconds));
      const auto start = Clock::now();
      const HttpReply reply = ask(port, r->method, r->target, r->body);
      r->wait_seconds = std::chrono::duration<double>(Clock::now() - start).count();
      r->status = reply.status;
      r->answer = reply.body.substr(0, 120);
    });
  }
  std::this_thread::sleep_until(stalled + std::chrono::seconds(stall_seconds));
  scheduler.resume();
  for (auto& client : clients) client.join();

  std::printf("CUPS stopped for %d s; tool time-out 20 s\n", stall_seconds);
  std::printf("%-28s %8s %8s %10s  %s\n", "request", "sent at", "wait s", "wait/20s", "answer");
  double worst = 0, worst_complete = 0;
  for (const auto& r : requests) {
    std::printf("%-28s %7.1fs %8.2f %10.2f  %u %s\n", r.what, r.at_seconds, r.wait_seconds,
                r.wait_seconds / 20.0, r.status, r.answer.c_str());
    worst = std::max(worst, r.wait_seconds);
    if (std::strncmp(r.what, "GET complete", 12) == 0) {
      worst_complete = std::max(worst_complete, r.wait_seconds);
    }
  }
  std::printf("longest wait of a complete job's GET: %.2f s (goal under 1 s: ratio %.2f)\n",
              worst_complete, worst_complete / 1.0);
  std::printf("longest wait of any job request: %.2f s (goal about 25 s: ratio %.2f)\n", worst,
              worst / 25.0);
  agent.interrupt_and_wait();
  fs::remove_all(data);
  return worst_complete < 1.0 && worst < 26.0 ? 0 : 1;
}
