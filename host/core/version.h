#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The version rule of published builds: 2 to 4 dot-separated decimal parts, compared as four
// numbers.
namespace host::core {

using VersionParts = std::array<std::int64_t, 4>;

// The four numbers of `version`, missing parts as 0 ("1.2" is 1, 2, 0, 0). Absent when it has
// fewer than 2 or more than 4 parts, an empty part, a character other than ASCII digits, or a
// part above the largest signed 64-bit number. Leading zeros are allowed.
std::optional<VersionParts> versionParts(std::string_view version);

// True when `candidate` comes after `current` (the first differing number decides).
bool isNewer(const VersionParts& candidate, const VersionParts& current);

}  // namespace host::core
