// The cost of one label submission:
//   BM_SubmitThroughHttp   POST /v1/jobs/<id> of the 58 x 40 mm TSPL label (18560 raster bytes)
//                          to the agent in process, the queue faked, so only the agent's own work
//                          is timed: request, validation, SHA-256, payload file, two store changes.
//   BM_LpCommand           /usr/bin/lp -o raw of the same file to the private CUPS scheduler
//                          (CUPS_SERVER, scripts/test-env/start.sh): the baseline.
//   BM_SubmitWithStore/N   PrintService::submit (fake queue) when the store already holds N
//                          records, written as an earlier version left them.
//   BM_FinishedJobPolledDuringSubmissions
//                          PrintService::refresh of a printed job while another thread submits
//                          jobs without pause (10000 records, fake queue, real disk).
//   BM_SubmitThroughCupsByStoreSize
//                          the same through HTTP and the real CUPS tools to Lumi_Raw, what a
//                          user waits for, with 0, 1000, 10000 and 100000 records and `lp`
//                          alone taking turns: the median of 15 submissions each.
//   BM_FoldStore/N         folding the log into a fresh snapshot of N records.
//   BM_DataFolderAfterSubmissions/100000
//                          the data folder after 100 000 submissions at 300 a day.
//
//   print_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/json/object.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_server.hpp"
#include "agent/printing/cups_backend.hpp"
#include "agent/printing/job_store.hpp"
#include "agent/printing/print_service.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/private_file.hpp"
#include "common/process.hpp"
#include "tests/support/fake_print_backend.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/label_generator.hpp"

namespace {

using namespace lumivexora;
namespace fs = std::filesystem;

constexpr char RUN[] = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

const std::string& label() {
  static const std::string bytes = test::make_label_job(test::Language::tspl);
  return bytes;
}

std::string job_id(long n) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%08lx-4b5a-4968-8776-a5b4c3d2e1f0", n);
  return buffer;
}

// A folder under the system temporary folder, removed at the end.
class BenchFolder {
 public:
  BenchFolder() {
    std::string templ = (fs::temp_directory_path() / "lumivexora-bench-XXXXXX").string();
    path_ = ::mkdtemp(templ.data());
  }
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::unique_ptr<printing::PrintService> quiet_service(const fs::path& folder) {
  auto backend = std::make_unique<test::FakePrintBackend>();
  backend->set_capture_files(false);
  fs::create_directories(folder / "tmp");
  return std::make_unique<printing::PrintService>(
      folder / "data", std::move(backend),
      printing::PrintServiceOptions{.temporary_folder = folder / "tmp"});
}

void BM_SubmitThroughHttp(benchmark::State& state) {
  BenchFolder folder;
  auto service = quiet_service(folder.path());
  agent::AgentServerOptions options;
  options.host = "127.0.0.1";
  options.port = 0;
  agent::AgentServer server(options, *service);
  std::thread serving([&] { server.serve_forever(); });
  long n = 0;
  for (auto _ : state) {
    const std::string target = "/v1/jobs/" + job_id(++n) + "?runId=" + RUN + "&printer=Label";
    const auto reply =
        test::http_request(server.server_port(), "POST", target,
                           {{"Content-Type", "application/vnd.lumivexora.tspl"}}, label());
    if (reply.status != 200) state.SkipWithError(reply.body.c_str());
  }
  state.counters["payload_bytes"] = static_cast<double>(label().size());
  server.server_close();
  serving.join();
}
BENCHMARK(BM_SubmitThroughHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LpCommand(benchmark::State& state) {
  const char* server = std::getenv("CUPS_SERVER");
  if (!server || !*server) {
    state.SkipWithError("CUPS_SERVER is not set: start scripts/test-env/start.sh first");
    return;
  }
  BenchFolder folder;
  const fs::path file = folder.path() / "label.tspl";
  files::write_atomically(file, label(), "label-");
  for (auto _ : state) {
    const auto result =
        run_command({"/usr/bin/lp", "-d", "Lumi_Raw", "-t", "bench", "-o", "raw", file.string()});
    if (result.returncode != 0) state.SkipWithError(result.stderr_text.c_str());
  }
}
BENCHMARK(BM_LpCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

// A data folder as an earlier version left it: "jobs.json" alone, with `count` finished records
// shaped like the service's own, all of the last day (so none is old enough to be forgotten).
void write_store(const fs::path& file, long count) {
  const double now = system_clock().now();
  std::string text = "{";
  for (long i = 0; i < count; ++i) {
    const std::string id = job_id(0x40000000 + i);
    const double created = now - 86400.0 + static_cast<double>(i) * 86400.0 / 200000.0;
    boost::json::object record{{"id", id},
                               {"runId", RUN},
                               {"printer", "Zebra_ZD420"},
                               {"cupsJobId", "Zebra_ZD420-" + std::to_string(i + 1)},
                               {"status", "complete"},
                               {"format", "tspl-raster-v2"},
                               {"sha256", std::string(64, 'a')},
                               {"createdAt", created},
                               {"updatedAt", created + 3.5}};
    if (i) text += ",";
    text += "\"" + id + "\":" + json::to_text(record);
  }
  text += "}";
  files::write_atomically(file, text, "jobs-", ".json");
}

std::uintmax_t size_or_zero(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_SubmitWithStore(benchmark::State& state) {
  BenchFolder folder;
  write_store(folder.path() / "data" / "jobs.json", state.range(0));
  auto service = quiet_service(folder.path());
  long n = 0;
  for (auto _ : state) {
    service->submit({job_id(++n), RUN, "Label", "bench", test::as_payload(label())});
  }
  state.counters["store_bytes"] =
      static_cast<double>(size_or_zero(folder.path() / "data" / "jobs.json") +
                          size_or_zero(folder.path() / "data" / "jobs.log"));
}
BENCHMARK(BM_SubmitWithStore)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A poll of a printed job while other jobs are submitted without pause on another thread (fake
// queue, the store of 10000 records on the disk of the temporary folder): each submission writes
// and flushes two store changes. The poll needs no tool and no write; polls come 20 us apart, as
// from many pages. Counters: the median, 99th percentile and slowest poll in microseconds, and the
// submissions per second meanwhile.
void BM_FinishedJobPolledDuringSubmissions(benchmark::State& state) {
  BenchFolder folder;
  write_store(folder.path() / "data" / "jobs.json", 10000);
  auto backend = std::make_unique<test::FakePrintBackend>();
  backend->set_capture_files(false);
  test::FakePrintBackend& queue = *backend;
  fs::create_directories(folder.path() / "tmp");
  printing::PrintService service(
      folder.path() / "data", std::move(backend),
      printing::PrintServiceOptions{.temporary_folder = folder.path() / "tmp"});
  const std::string printed = job_id(1);
  const auto record = service.submit({printed, RUN, "Label", "bench", test::as_payload(label())});
  queue.set_status(std::string(record.at("cupsJobId").as_string()), "complete");
  if (service.refresh(printed).at("status") != "complete") {
    state.SkipWithError("the printed job is not complete");
    return;
  }
  std::atomic<bool> stop{false};
  std::atomic<long> submitted{0};
  std::thread submitting([&] {
    for (long n = 2; !stop; ++n) {
      service.submit({job_id(n), RUN, "Label", "bench", test::as_payload(label())});
      ++submitted;
    }
  });
  std::vector<double> polls;
  polls.reserve(static_cast<std::size_t>(state.max_iterations));
  const auto began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(service.refresh(printed));
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    polls.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  stop = true;
  submitting.join();
  std::sort(polls.begin(), polls.end());
  state.counters["p50_us"] = polls[polls.size() / 2];
  state.counters["p99_us"] = polls[polls.size() * 99 / 100];
  state.counters["max_us"] = polls.back();
  state.counters["submissions_per_s"] = static_cast<double>(submitted) / seconds;
}
BENCHMARK(BM_FinishedJobPolledDuringSubmissions)
    ->Iterations(50000)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

// As a user meets it: POST through HTTP to the agent in process, the real store pre-filled with N
// records, the real CUPS tools and the private scheduler's queue Lumi_Raw. One agent per store
// size and `lp` alone take turns, 15 submissions each, so that the scheduler's own growing job
// history and the machine's load weigh on all of them alike. Counters: the median of each.
void BM_SubmitThroughCupsByStoreSize(benchmark::State& state) {
  const char* server = std::getenv("CUPS_SERVER");
  if (!server || !*server) {
    state.SkipWithError("CUPS_SERVER is not set: start scripts/test-env/start.sh first");
    return;
  }
  struct Agent {
    long records = 0;
    BenchFolder folder;
    std::unique_ptr<printing::PrintService> service;
    std::unique_ptr<agent::AgentServer> server;
    std::thread serving;
    std::vector<double> times;
  };
  std::vector<std::unique_ptr<Agent>> agents;
  for (const long records : {0L, 1000L, 10000L, 100000L}) {
    auto& a = *agents.emplace_back(std::make_unique<Agent>());
    a.records = records;
    write_store(a.folder.path() / "data" / "jobs.json", records);
    fs::create_directories(a.folder.path() / "tmp");
    a.service = std::make_unique<printing::PrintService>(
        a.folder.path() / "data", std::make_unique<printing::CupsBackend>(),
        printing::PrintServiceOptions{.temporary_folder = a.folder.path() / "tmp"});
    agent::AgentServerOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    a.server = std::make_unique<agent::AgentServer>(options, *a.service);
    a.serving = std::thread([&a] { a.server->serve_forever(); });
  }
  BenchFolder lp_folder;
  const fs::path file = lp_folder.path() / "label.tspl";
  files::write_atomically(file, label(), "label-");
  std::vector<double> lp_times;

  long n = 0x20000000;
  size_t turn = 0;
  for (auto _ : state) {
    const size_t slot = turn++ % (agents.size() + 1);
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    std::string error;
    if (slot == agents.size()) {
      const auto result =
          run_command({"/usr/bin/lp", "-d", "Lumi_Raw", "-t", "bench", "-o", "raw", file.string()});
      ok = result.returncode == 0;
      error = result.stderr_text;
    } else {
      const std::string target =
          "/v1/jobs/" + job_id(++n) + "?runId=" + RUN + "&printer=Lumi_Raw&title=bench";
      const auto reply =
          test::http_request(agents[slot]->server->server_port(), "POST", target,
                             {{"Content-Type", "application/vnd.lumivexora.tspl"}}, label());
      ok = reply.status == 200;
      error = reply.body;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!ok) state.SkipWithError(error.c_str());
    state.SetIterationTime(took.count());
    (slot == agents.size() ? lp_times : agents[slot]->times).push_back(took.count());
  }
  state.counters["lp_median_ms"] = 1000 * median(lp_times);
  for (auto& a : agents) {
    state.counters["store" + std::to_string(a->records) + "_median_ms"] = 1000 * median(a->times);
    a->server->server_close();
    a->serving.join();
  }
  state.counters["store100000_vs_empty"] =
      median(agents.back()->times) / median(agents.front()->times);
}
BENCHMARK(BM_SubmitThroughCupsByStoreSize)
    ->Iterations(75)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// What a fold costs: the whole store written as a fresh snapshot. It happens once the log has
// outgrown the snapshot, that is after about as many bytes of changes as the snapshot holds.
void BM_FoldStore(benchmark::State& state) {
  BenchFolder folder;
  write_store(folder.path() / "jobs.json", state.range(0));
  printing::JobStore store(folder.path() / "jobs.json");
  for (auto _ : state) store.compact();
  state.counters["snapshot_bytes"] = static_cast<double>(size_or_zero(folder.path() / "jobs.json"));
}
BENCHMARK(BM_FoldStore)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The data folder after 100 000 submissions at 300 a day (each refreshed until complete, as the
// portal does), the fake queue standing in for CUPS. On tmpfs when there is one: the sizes do not
// depend on the disk, and it spares 300 000 fsyncs.
void BM_DataFolderAfterSubmissions(benchmark::State& state) {
  const fs::path shm = "/dev/shm";
  std::string templ =
      ((fs::is_directory(shm) ? shm : fs::temp_directory_path()) / "lumivexora-bench-XXXXXX")
          .string();
  const fs::path root = ::mkdtemp(templ.data());
  test::ManualClock clock(system_clock().now());
  auto backend = std::make_unique<test::FakePrintBackend>();
  backend->set_capture_files(false);
  test::FakePrintBackend& queue = *backend;
  fs::create_directories(root / "tmp");
  printing::PrintService service(
      root / "data", std::move(backend),
      printing::PrintServiceOptions{.clock = &clock, .temporary_folder = root / "tmp"});
  const long submissions = state.range(0);
  for (auto _ : state) {
    for (long n = 1; n <= submissions; ++n) {
      const std::string id = job_id(n);
      const auto record = service.submit({id, RUN, "Label", "bench", test::as_payload(label())});
      queue.set_status(std::string(record.at("cupsJobId").as_string()), "complete");
      clock.advance(86400.0 / 300 / 2);
      service.refresh(id);
      clock.advance(86400.0 / 300 / 2);
    }
  }
  const std::uintmax_t snapshot = size_or_zero(root / "data" / "jobs.json");
  const std::uintmax_t log = size_or_zero(root / "data" / "jobs.log");
  std::uintmax_t folder_bytes = 0;
  for (const auto& entry : fs::directory_iterator(root / "data")) {
    folder_bytes += size_or_zero(entry.path());
  }
  state.counters["days"] = static_cast<double>(submissions) / 300;
  state.counters["records_kept"] = static_cast<double>(
      printing::JobStore(root / "data" / "jobs.json", {.clock = &clock}).size());
  state.counters["jobs_json_bytes"] = static_cast<double>(snapshot);
  state.counters["jobs_log_bytes"] = static_cast<double>(log);
  state.counters["folder_bytes"] = static_cast<double>(folder_bytes);
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_DataFolderAfterSubmissions)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
