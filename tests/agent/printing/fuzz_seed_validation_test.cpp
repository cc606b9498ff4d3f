#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/printing/payload_validation.hpp"
#include "tests/agent/printing/validator_cases.hpp"
#include "tests/support/label_generator.hpp"
#include "tests/support/scratch.hpp"

// The fuzzers' seed labels live in fuzz/corpus/<language>_validator_fuzz/ and come from the
// label generator. Regenerate them after a layout change with
//   test_printing --gtest_also_run_disabled_tests --gtest_filter='FuzzSeeds.DISABLED_*'
namespace lumivexora::test {
namespace {

struct Seed {
  const char* file;
  LabelSpec spec;
};

constexpr Seed SEEDS[] = {
    {"one-label", {10, 10, 203, 1}},
    {"two-labels", {10, 10, 203, 2}},
    {"one-label-300dpi", {12.5, 10, 300, 1}},
};

std::filesystem::path seed_folder(Language language) {
  return std::filesystem::path(LUMIVEXORA_FIXTURES_DIR) / ".." / ".." / "fuzz" / "corpus" /
         (std::string(name_of(language)) + "_validator_fuzz");
}

TEST(FuzzSeeds, CommittedSeeds_MatchTheGeneratorAndPass) {
  for (Language language : ALL_LANGUAGES) {
    for (const Seed& seed : SEEDS) {
      SCOPED_TRACE(seed_folder(language) / seed.file);
      const std::string committed = read_file(seed_folder(language) / seed.file);

      EXPECT_EQ(committed, make_label_job(language, seed.spec));
      EXPECT_EQ(printing::validate_print_payload(as_payload(committed), media_type_of(language))
                    .media_type,
                media_type_of(language));
    }
  }
}

TEST(FuzzSeeds, DISABLED_WriteSeeds) {
  for (Language language : ALL_LANGUAGES) {
    std::filesystem::create_directories(seed_folder(language));
    for (const Seed& seed : SEEDS) {
      write_file(seed_folder(language) / seed.file, make_label_job(language, seed.spec));
    }
  }
}

}  // namespace
}  // namespace lumivexora::test
