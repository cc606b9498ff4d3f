// Writes the fuzzers' seed labels into fuzz/corpus/ from the label generator. Run it after the
// label layouts change and commit what it wrote:
//
//   build/<folder>/tests/write_fuzz_seeds
//
// FuzzSeeds.CommittedSeeds_MatchTheGeneratorAndPass fails until the committed seeds match.
#include <cstdio>
#include <fstream>

#include "tests/support/fuzz_seeds.hpp"

int main() {
  using namespace lumivexora::test;
  for (const Language language : ALL_LANGUAGES) {
    std::filesystem::create_directories(fuzz_seed_folder(language));
    for (const FuzzSeed& seed : fuzz_seeds()) {
      const auto path = fuzz_seed_folder(language) / seed.file;
      const std::string job = make_label_job(language, seed.shape);
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(job.data(), static_cast<std::streamsize>(job.size()));
      if (!out.flush()) {
        std::fprintf(stderr, "write_fuzz_seeds: cannot write %s\n", path.c_str());
        return 1;
      }
      std::printf("%s\n", path.lexically_normal().c_str());
    }
  }
  return 0;
}
