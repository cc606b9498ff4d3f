#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "agent/errors.hpp"
#include "agent/printing/payload_validation.hpp"
#include "tests/support/label_generator.hpp"

// Table-driven validator tests: a valid label, one mutation per row, the expected outcome.
namespace lumivexora::test {

using Validator = void (*)(printing::PayloadView);

inline constexpr std::string_view ACCEPTED = "accepted";

// The message of the refusal, or ACCEPTED. The payload is copied into a buffer of exactly its
// size so that AddressSanitizer sees any read past its end.
inline std::string outcome_of(Validator validate, std::string_view payload) {
  auto exact = std::make_unique<std::byte[]>(payload.size());
  if (!payload.empty()) std::memcpy(exact.get(), payload.data(), payload.size());
  try {
    validate({exact.get(), payload.size()});
    return std::string(ACCEPTED);
  } catch (const agent::InvalidInput& refusal) {
    return refusal.what();
  }
}

using Mutation = std::function<void(std::string&)>;

// Replaces the first occurrence (the label's header comes before any raster bytes).
inline Mutation replace(std::string from, std::string to) {
  return [from, to](std::string& payload) {
    const size_t at = payload.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    payload.replace(at, from.size(), to);
  };
}

// Overwrites the byte `delta` bytes after the end of the first occurrence of `anchor`.
inline Mutation set_byte_after(std::string anchor, size_t delta, char value) {
  return [anchor, delta, value](std::string& payload) {
    const size_t at = payload.find(anchor);
    ASSERT_NE(at, std::string::npos) << anchor;
    ASSERT_LT(at + anchor.size() + delta, payload.size());
    payload[at + anchor.size() + delta] = value;
  };
}

// Applies the mutations in order.
inline Mutation all_of(std::vector<Mutation> steps) {
  return [steps](std::string& payload) {
    for (const Mutation& step : steps) step(payload);
  };
}

inline Mutation drop_last(size_t count) {
  return [count](std::string& payload) { payload.resize(payload.size() - count); };
}

inline Mutation append(std::string bytes) {
  return [bytes](std::string& payload) { payload += bytes; };
}

struct MutationCase {
  std::string name;  // test name suffix: letters, digits and "_"
  Mutation mutate;
  std::string_view expected;  // Russian message or ACCEPTED
};

inline void PrintTo(const MutationCase& c, std::ostream* out) {
  *out << c.name;
}

inline std::string case_name(const ::testing::TestParamInfo<MutationCase>& info) {
  return info.param.name;
}

// Runs one row against a fresh valid job.
inline void expect_mutation_outcome(Validator validate, std::string job, const MutationCase& c) {
  ASSERT_EQ(outcome_of(validate, job), ACCEPTED) << "the unmutated job must pass";
  c.mutate(job);
  EXPECT_EQ(outcome_of(validate, job), c.expected);
}

}  // namespace lumivexora::test
