// Label validation throughput per language, each beside a plain memchr over the same buffer
// (the memory-bandwidth reference). Two jobs per language: 10000 labels of 58 x 40 mm at
// 203 dpi, and the largest job the agent accepts (256 MiB) filled with labels of the largest
// size. Figures and their reading are in bench/README.md.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "agent/printing/payload_validation.hpp"
#include "tests/support/label_generator.hpp"

namespace {

using lumivexora::test::LabelShape;
using lumivexora::test::Language;
using lumivexora::test::RasterFill;

constexpr size_t MAX_RAW_BYTES = 268435456;

enum class Job { ten_thousand_labels, largest };

bool is_hex_language(Language language) {
  return language == Language::zpl || language == Language::cpcl || language == Language::dpl;
}

// Hexadecimal rasters get random dots (the scan is what is measured); raw rasters are skipped
// unread, so zero dots cost the same and leave 0xFF absent for the memchr reference.
RasterFill fill_for(Language language) {
  return is_hex_language(language) ? RasterFill::random : RasterFill::zeros;
}

std::string make_job(Language language, Job job) {
  if (job == Job::ten_thousand_labels) {
    return lumivexora::test::make_label_job(language, {58, 40, 203, 10000, fill_for(language)});
  }
  // 108 x 300 mm at 300 dpi is the largest label: 160 row bytes by 3543 rows.
  LabelShape shape{108, 300, 300, 1, fill_for(language)};
  const size_t header = lumivexora::test::make_label_job(language, {.labels = 0}).size();
  const size_t label = lumivexora::test::make_label_job(language, shape).size() - header;
  shape.labels = int(std::min<size_t>(10000, (MAX_RAW_BYTES - header) / label));
  return lumivexora::test::make_label_job(language, shape);
}

// One job in memory at a time: the benchmark functions run many times, generation once.
const std::string& job_for(Language language, Job job) {
  static Language cached_language;
  static Job cached_job;
  static std::string cached;
  if (cached.empty() || cached_language != language || cached_job != job) {
    cached.clear();
    cached.shrink_to_fit();
    cached = make_job(language, job);
    cached_language = language;
    cached_job = job;
  }
  return cached;
}

void validate(benchmark::State& state, Language language, Job job) {
  const std::string& payload = job_for(language, job);
  const auto media_type = lumivexora::test::media_type_of(language);
  for (auto _ : state) {
    const auto& format = lumivexora::printing::validate_print_payload(
        lumivexora::test::as_payload(payload), media_type);
    benchmark::DoNotOptimize(&format);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.size()));
  state.counters["MiB"] = double(payload.size()) / (1 << 20);
}

void memchr_reference(benchmark::State& state, Language language, Job job) {
  const std::string& payload = job_for(language, job);
  if (std::memchr(payload.data(), 0xFF, payload.size()) != nullptr) {
    state.SkipWithError("0xFF occurs in the job: memchr would stop early");
    return;
  }
  for (auto _ : state) {
    const void* found = std::memchr(payload.data(), 0xFF, payload.size());
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.size()));
}

}  // namespace

int main(int argc, char** argv) {
  for (Language language : lumivexora::test::ALL_LANGUAGES) {
    for (auto [job, job_name] : {std::pair{Job::ten_thousand_labels, "10000_labels_58x40mm"},
                                 std::pair{Job::largest, "256MiB"}}) {
      const std::string name = std::string(lumivexora::test::name_of(language)) + "/" + job_name;
      benchmark::RegisterBenchmark(("validate/" + name).c_str(), validate, language, job)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("memchr/" + name).c_str(), memchr_reference, language, job)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
