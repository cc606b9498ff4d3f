#pragma once

#include <filesystem>
#include <span>

#include "tests/support/label_generator.hpp"

// The fuzzers' seed labels: fuzz/corpus/<language>_validator_fuzz/<file>, made by the label
// generator. The tool write_fuzz_seeds writes them; a test checks the committed ones.
namespace lumivexora::test {

struct FuzzSeed {
  const char* file;
  LabelShape shape;
};

std::span<const FuzzSeed> fuzz_seeds();

// The seed folder of a language's fuzzer in the source tree.
std::filesystem::path fuzz_seed_folder(Language language);

}  // namespace lumivexora::test
