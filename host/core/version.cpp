/*
 * Turns a dotted version into four numbers, where one bad piece rejects the whole string, and
 * orders two such results by std::array's lexicographic comparison, so that 1.10 comes after 1.9.
 */
#include "host/core/version.h"

#include <limits>

namespace host::core {
namespace {

std::optional<std::int64_t> decimalPart(std::string_view part) {
  if (part.empty()) return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (const char c : part) {
    // Only ASCII digits: no sign, blank or other script's digits.
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tested before multiplying, since signed overflow is undefined. kMax ends in 7: with value at
    // kMax / 10 a digit of 7 still passes and 8 is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<VersionParts> versionParts(std::string_view version) {
  VersionParts numbers{0, 0, 0, 0};
  std::size_t count = 0;
  while (true) {
    const std::size_t dot = version.find('.');
    // A fifth part stops here, before the write below could pass the array's end.
    if (count == numbers.size()) return std::nullopt;
    const std::optional<std::int64_t> value = decimalPart(version.substr(0, dot));
    if (!value) return std::nullopt;
    numbers[count++] = *value;
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  if (count < 2) return std::nullopt;
  return numbers;
}

bool isNewer(const VersionParts& candidate, const VersionParts& current) {
  return current < candidate;
}

}  // namespace host::core
