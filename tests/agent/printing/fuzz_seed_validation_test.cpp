#include <gtest/gtest.h>

#include <string>

#include "agent/printing/payload_validation.hpp"
#include "tests/support/fuzz_seeds.hpp"
#include "tests/support/label_generator.hpp"
#include "tests/support/scratch.hpp"

// The fuzzers' seed labels live in fuzz/corpus/<language>_validator_fuzz/ and come from the
// label generator; after a layout change the tool write_fuzz_seeds writes them anew.
namespace lumivexora::test {
namespace {

TEST(FuzzSeeds, CommittedSeeds_MatchTheGeneratorAndPass) {
  for (Language language : ALL_LANGUAGES) {
    for (const FuzzSeed& seed : fuzz_seeds()) {
      SCOPED_TRACE(fuzz_seed_folder(language) / seed.file);
      const std::string committed = read_file(fuzz_seed_folder(language) / seed.file);

      EXPECT_EQ(committed, make_label_job(language, seed.shape));
      EXPECT_EQ(printing::validate_print_payload(as_payload(committed), media_type_of(language))
                    .media_type,
                media_type_of(language));
    }
  }
}

}  // namespace
}  // namespace lumivexora::test
