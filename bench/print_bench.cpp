// The cost of one label submission:
//   BM_SubmitThroughHttp   POST /v1/jobs/<id> of the 58 x 40 mm TSPL label (18560 raster bytes)
//                          to the agent in process, the queue faked, so only the agent's own work
//                          is timed: request, validation, SHA-256, payload file, two store saves.
//   BM_LpCommand           /usr/bin/lp -o raw of the same file to the private CUPS scheduler
//                          (CUPS_SERVER, scripts/test-env/start.sh): the baseline.
//   BM_SubmitWithStore/N   PrintService::submit when jobs.json already holds N records.
//
//   print_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <boost/json/object.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "agent/agent_server.hpp"
#include "agent/printing/print_service.hpp"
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

// jobs.json with `count` records shaped like the service's own.
void write_store(const fs::path& file, long count) {
  std::string text = "{";
  for (long i = 0; i < count; ++i) {
    const std::string id = job_id(0x40000000 + i);
    boost::json::object record{{"id", id},
                               {"runId", RUN},
                               {"printer", "Zebra_ZD420"},
                               {"cupsJobId", "Zebra_ZD420-" + std::to_string(i + 1)},
                               {"status", "complete"},
                               {"format", "tspl-raster-v2"},
                               {"sha256", std::string(64, 'a')},
                               {"createdAt", 1700000000.123456 + static_cast<double>(i)},
                               {"updatedAt", 1700000003.654321 + static_cast<double>(i)}};
    if (i) text += ",";
    text += "\"" + id + "\":" + json::to_text(record);
  }
  text += "}";
  files::write_atomically(file, text, "jobs-", ".json");
}

void BM_SubmitWithStore(benchmark::State& state) {
  BenchFolder folder;
  write_store(folder.path() / "data" / "jobs.json", state.range(0));
  auto service = quiet_service(folder.path());
  long n = 0;
  for (auto _ : state) {
    service->submit(job_id(++n), RUN, "Label", "bench", test::as_payload(label()),
                    "application/vnd.lumivexora.tspl");
  }
  state.counters["store_bytes"] =
      static_cast<double>(fs::file_size(folder.path() / "data" / "jobs.json"));
}
BENCHMARK(BM_SubmitWithStore)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
