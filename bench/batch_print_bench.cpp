// A batch of labels as a portal page prints it: every job submitted through HTTP and then polled
// once a second until it is done, against the agent program and the real CUPS tools. Run it
// through bench/batch_print.sh, which starts a private scheduler with CUPS's default job history
// (500 jobs) and the queues Lumi_Raw (prints at once) and Lumi_Held (disabled: jobs wait).
//
//   batch_print_bench [--agent <program>] [--jobs <batch size>] [--seconds <polling phase>]
//                     [--phase <1 to 4: only that phase; 1 and 2 run together>]
//
// Phases, each figure beside its baseline from the same run:
//   1. 100 jobs waiting in Lumi_Held, each polled once a second: status answer p50/p99.
//   2. Submissions to Lumi_Raw one after another, first idle, then while those 100 jobs are
//      polled: median and the ratio polled/idle.
//   3. With the scheduler's history full (500 completed jobs): one submission against `lp` of the
//      same file, taking turns: medians and the ratio.
//   4. A batch of N labels to Lumi_Raw one after another, without polls and then with each job
//      polled every second until complete: total times and the ratio.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/private_file.hpp"
#include "common/process.hpp"
#include "tests/support/agent_process.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/label_generator.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using lumivexora::test::http_request;

constexpr char RUN[] = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr char TSPL[] = "application/vnd.lumivexora.tspl";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))];
}

const std::string& label() {
  static const std::string bytes =
      lumivexora::test::make_label_job(lumivexora::test::Language::tspl);
  return bytes;
}

std::string job_id(unsigned long n) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%08lx-4b5a-4968-8776-a5b4c3d2e1f0", n);
  return buffer;
}

class Agent {
 public:
  Agent(const std::string& program, const fs::path& data)
      : port_(lumivexora::test::free_loopback_port()),
        process_({"LUMIVEXORA_PRINT_PORT=" + std::to_string(port_),
                  "LUMIVEXORA_PRINT_DATA_DIR=" + data.string()},
                 lumivexora::test::AgentLog::discarded,
                 program.empty() ? std::vector<std::string>{} : std::vector<std::string>{program}) {
    const auto start = Clock::now();
    while (!healthy()) {
      if (Clock::now() - start > 20s) throw std::runtime_error("the agent did not answer");
      std::this_thread::sleep_for(10ms);
    }
  }
  ~Agent() { process_.interrupt_and_wait(); }

  // False until the agent listens and answers its health route.
  bool healthy() {
    try {
      return http_request(port_, "GET", "/v1/health").status == 200;
    } catch (const std::runtime_error&) {
      return false;
    }
  }

  // Milliseconds one submission took; throws when it was refused.
  double submit(unsigned long n, const char* printer) {
    const auto start = Clock::now();
    const auto reply = http_request(
        port_, "POST",
        "/v1/jobs/" + job_id(n) + "?runId=" + RUN + "&printer=" + printer + "&title=bench",
        {{"Content-Type", TSPL}}, label());
    if (reply.status != 200) throw std::runtime_error("submission refused: " + reply.body);
    return ms_since(start);
  }
  // The job's status and how long the answer took.
  std::pair<std::string, double> status(unsigned long n) {
    const auto start = Clock::now();
    const auto reply = http_request(port_, "GET", "/v1/jobs/" + job_id(n));
    const double took = ms_since(start);
    if (reply.status != 200) return {"http " + std::to_string(reply.status), took};
    return {std::string(reply.json().at("job").at("status").as_string()), took};
  }
  void cancel(unsigned long n) { http_request(port_, "DELETE", "/v1/jobs/" + job_id(n)); }
  double cpu_seconds() const { return process_.cpu_seconds(); }

 private:
  int port_;
  lumivexora::test::AgentProcess process_;
};

// Polls jobs once a second each, spread evenly over the second, on a pool of threads, until
// stopped; a job leaves the rotation once it is complete or cancelled (when `until_done`).
class Pollers {
 public:
  Pollers(Agent& agent, bool until_done) : agent_(agent), until_done_(until_done) {}
  ~Pollers() { stop(); }

  void add(unsigned long job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back({job, Clock::now() + 1s});
    changed_.notify_all();
  }
  void start(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { poll(); });
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }
  bool all_done() {
    std::lock_guard lock(mutex_);
    return std::all_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.done; });
  }
  std::vector<double> take_latencies() {
    std::lock_guard lock(mutex_);
    return std::exchange(latencies_, {});
  }
  int errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  struct Job {
    unsigned long id;
    Clock::time_point due;
    bool busy = false;
    bool done = false;
  };

  void poll() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      Job* next = nullptr;
      for (auto& job : jobs_) {
        if (job.busy || job.done) continue;
        if (!next || job.due < next->due) next = &job;
      }
      if (!next) {
        changed_.wait_for(lock, 100ms);
        continue;
      }
      if (next->due > Clock::now()) {
        changed_.wait_until(lock, next->due);
        continue;
      }
      next->busy = true;
      const unsigned long id = next->id;
      const auto due = next->due;
      lock.unlock();
      const auto [status, took] = agent_.status(id);
      lock.lock();
      auto found =
          std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.id == id; });
      found->busy = false;
      found->due = due + 1s;
      latencies_.push_back(took);
      if (status.starts_with("http")) ++errors_;
      if (until_done_ && (status == "complete" || status == "cancelled")) found->done = true;
    }
  }

  Agent& agent_;
  bool until_done_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Job> jobs_;  // deque-like use; never shrinks while pollers run
  std::vector<double> latencies_;
  int errors_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

int completed_jobs_in_history() {
  const auto listing = lumivexora::run_command({"/usr/bin/lpstat", "-W", "completed", "-o"}, 60s);
  int lines = 0;
  for (const char c : listing.stdout_text) lines += c == '\n';
  return lines;
}

int run(const std::string& program, int batch, int poll_seconds, int only) {
  const fs::path scratch = fs::temp_directory_path() / ("batch-bench-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  const fs::path file = scratch / "label.tspl";
  lumivexora::files::write_atomically(file, label(), "label-");
  Agent agent(program, scratch / "data");
  unsigned long next_id = 0x10000000;
  std::printf("== %s\n", program.empty() ? "agent of this build" : program.c_str());

  const auto wanted = [only](int phase) { return only == 0 || only == phase; };
  // 1 and 2.
  if (wanted(1) || wanted(2)) {
    std::vector<double> idle;
    for (int i = 0; i < 30; ++i) idle.push_back(agent.submit(++next_id, "Lumi_Raw"));
    std::vector<unsigned long> held;
    for (int i = 0; i < 100; ++i) {
      held.push_back(++next_id);
      agent.submit(next_id, "Lumi_Held");
    }
    {
      Pollers pollers(agent, false);
      for (const auto id : held) {
        pollers.add(id);
        std::this_thread::sleep_for(10ms);  // spread over the second
      }
      pollers.start(100);
      std::this_thread::sleep_for(std::chrono::seconds(poll_seconds));
      const auto quiet = pollers.take_latencies();
      const double cpu_before = agent.cpu_seconds();
      const auto busy_start = Clock::now();
      std::vector<double> busy;
      for (int i = 0; i < 30; ++i) busy.push_back(agent.submit(++next_id, "Lumi_Raw"));
      const double busy_seconds = ms_since(busy_start) / 1000;
      const auto during = pollers.take_latencies();
      std::printf(
          "100 held jobs polled 1/s: %zu answers in %d s, status p50 %.1f ms  p99 %.1f ms"
          "  (errors %d)\n",
          quiet.size(), poll_seconds, quantile(quiet, 0.5), quantile(quiet, 0.99),
          pollers.errors());
      std::printf(
          "  while submitting: %zu answers, status p50 %.1f ms  p99 %.1f ms;"
          " agent CPU %.2f of a core\n",
          during.size(), quantile(during, 0.5), quantile(during, 0.99),
          (agent.cpu_seconds() - cpu_before) / busy_seconds);
      std::printf(
          "submission to Lumi_Raw: idle median %.1f ms, while polled median %.1f ms:"
          " ratio %.2f\n",
          quantile(idle, 0.5), quantile(busy, 0.5), quantile(busy, 0.5) / quantile(idle, 0.5));
    }
    for (const auto id : held) agent.cancel(id);  // the later phases start with no job waiting
  }

  // 3.
  if (wanted(3)) {
    // The history is full once more jobs no longer make it longer (CUPS keeps one less than
    // MaxJobs between submissions).
    for (int history = -1, now = completed_jobs_in_history(); now > history;
         history = now, now = completed_jobs_in_history()) {
      for (int i = 0; i < 50; ++i) {
        lumivexora::run_command(
            {"/usr/bin/lp", "-d", "Lumi_Raw", "-t", "fill", "-o", "raw", file.string()});
      }
      std::this_thread::sleep_for(1s);
    }
    std::vector<double> agent_times, lp_times;
    for (int i = 0; i < 15; ++i) {
      agent_times.push_back(agent.submit(++next_id, "Lumi_Raw"));
      const auto start = Clock::now();
      lumivexora::run_command(
          {"/usr/bin/lp", "-d", "Lumi_Raw", "-t", "bench", "-o", "raw", file.string()});
      lp_times.push_back(ms_since(start));
    }
    std::printf(
        "with %d completed jobs in history: submission median %.1f ms, lp median %.1f ms:"
        " ratio %.2f\n",
        completed_jobs_in_history(), quantile(agent_times, 0.5), quantile(lp_times, 0.5),
        quantile(agent_times, 0.5) / quantile(lp_times, 0.5));
  }

  // 4.
  if (wanted(4)) {
    const auto plain_start = Clock::now();
    for (int i = 0; i < batch; ++i) agent.submit(++next_id, "Lumi_Raw");
    const double plain_ms = ms_since(plain_start);
    Pollers pollers(agent, true);
    pollers.start(64);
    const auto polled_start = Clock::now();
    for (int i = 0; i < batch; ++i) {
      agent.submit(++next_id, "Lumi_Raw");
      pollers.add(next_id);
    }
    const double polled_ms = ms_since(polled_start);
    while (!pollers.all_done()) std::this_thread::sleep_for(50ms);
    const double all_done_ms = ms_since(polled_start);
    pollers.stop();
    const auto polls = pollers.take_latencies();
    std::printf(
        "batch of %d: without polls %.1f s, with polls %.1f s (all complete after %.1f s):"
        " ratio %.2f; %zu polls, p99 %.1f ms, errors %d\n",
        batch, plain_ms / 1000, polled_ms / 1000, all_done_ms / 1000, polled_ms / plain_ms,
        polls.size(), quantile(polls, 0.99), pollers.errors());
  }
  fs::remove_all(scratch);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  std::string program;
  int batch = 500;
  int seconds = 20;
  int only = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--agent") {
      program = argv[i + 1];
    } else if (flag == "--jobs") {
      batch = std::atoi(argv[i + 1]);
    } else if (flag == "--seconds") {
      seconds = std::atoi(argv[i + 1]);
    } else if (flag == "--phase") {
      only = std::atoi(argv[i + 1]);  // 1 and 2 run together
    }
  }
  if (!std::getenv("CUPS_SERVER")) {
    std::fprintf(stderr, "CUPS_SERVER is not set: run bench/batch_print.sh\n");
    return 2;
  }
  try {
    return run(program, batch, seconds, only);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "batch_print_bench: %s\n", e.what());
    return 1;
  }
}
