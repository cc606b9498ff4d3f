/*
 * Keeps three label shapes as seeds and builds a language's corpus folder by climbing two levels
 * from the compiled-in fixtures path, ending for example in tspl_validator_fuzz.
 */
#include "tests/support/fuzz_seeds.hpp"

#include <string>

namespace lumivexora::test {
namespace {

constexpr FuzzSeed SEEDS[] = {
    {"one-label", {10, 10, 203, 1}},
    {"two-labels", {10, 10, 203, 2}},
    {"one-label-300dpi", {12.5, 10, 300, 1}},
};

}  // namespace

std::span<const FuzzSeed> fuzz_seeds() {
  return SEEDS;
}

std::filesystem::path fuzz_seed_folder(Language language) {
  return std::filesystem::path(LUMIVEXORA_FIXTURES_DIR) / ".." / ".." / "fuzz" / "corpus" /
         (std::string(name_of(language)) + "_validator_fuzz");
}

}  // namespace lumivexora::test
