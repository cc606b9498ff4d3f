// The label preview beside the agent's validation of the same bytes: one 58 x 40 mm label and a
// job of 10000 such labels at 203 dpi, in TSPL (whose validator skips the raster unread) and in
// ZPL (whose validator reads every hexadecimal character). Each job is measured four ways:
//   validate  validate_print_payload, the agent's own path
//   read      the preview's reading: the same validation handing over every label's raster
//   render    reading plus every picture row decoded (no PNG)
//   png       the whole preview: rows deflated into a PNG (written nowhere)
// Dots: the label generator's test drawing (a frame and a quarter of the dots scattered, harder
// for deflate than a real label) or "solid" (every raster byte zero). Figures and their reading
// are in bench/README.md.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "agent/printing/payload_validation.hpp"
#include "preview/bilevel_png.hpp"
#include "preview/job_picture.hpp"
#include "tests/support/label_generator.hpp"

namespace {

using lumivexora::preview::JobPicture;
using lumivexora::test::Language;
using lumivexora::test::RasterFill;

enum class Step { validate, read, render, png };

const std::string& job_for(Language language, int labels, RasterFill fill) {
  static std::string cached;
  static std::optional<std::tuple<Language, int, RasterFill>> key;
  if (!key || *key != std::tuple(language, labels, fill)) {
    cached = lumivexora::test::make_label_job(language, {58, 40, 203, labels, fill});
    key = std::tuple(language, labels, fill);
  }
  return cached;
}

void preview(benchmark::State& state, Language language, int labels, RasterFill fill, Step step) {
  const std::string& job = job_for(language, labels, fill);
  const auto payload = lumivexora::test::as_payload(job);
  const auto media_type = lumivexora::test::media_type_of(language);
  size_t png_bytes = 0;
  for (auto _ : state) {
    if (step == Step::validate) {
      benchmark::DoNotOptimize(&lumivexora::printing::validate_print_payload(payload, media_type));
      continue;
    }
    const JobPicture picture(payload, media_type);
    if (step == Step::read) {
      benchmark::DoNotOptimize(picture.labels().data());
      continue;
    }
    JobPicture::RowCursor rows(picture);
    if (step == Step::render) {
      std::vector<unsigned char> row(picture.row_bytes());
      for (uint64_t y = 0; y < picture.height(); ++y) {
        rows.next(row.data());
        benchmark::DoNotOptimize(row.data());
      }
      continue;
    }
    png_bytes = 0;
    lumivexora::preview::encode_bilevel_png(
        picture.width(), picture.height(), [&rows](unsigned char* out) { rows.next(out); },
        [&png_bytes](const unsigned char*, size_t n) { png_bytes += n; });
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(job.size()));
  state.counters["MiB"] = double(job.size()) / (1 << 20);
  if (step == Step::png) state.counters["png_MiB"] = double(png_bytes) / (1 << 20);
}

void register_all() {
  const struct {
    const char* name;
    Step step;
  } steps[] = {{"validate", Step::validate},
               {"read", Step::read},
               {"render", Step::render},
               {"png", Step::png}};
  const struct {
    const char* name;
    RasterFill fill;
  } fills[] = {{"drawing", RasterFill::pattern}, {"solid", RasterFill::zeros}};
  for (Language language : {Language::tspl, Language::zpl}) {
    for (int labels : {1, 10000}) {
      for (const auto& fill : fills) {
        for (const auto& step : steps) {
          const std::string name = std::string(lumivexora::test::name_of(language)) + "/" +
                                   std::to_string(labels) + "_labels/" + fill.name + "/" +
                                   step.name;
          benchmark::RegisterBenchmark(name.c_str(), preview, language, labels, fill.fill,
                                       step.step)
              ->Unit(benchmark::kMicrosecond);
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
