#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The message a second start hands to the running host: a 32-bit big-endian length, then a JSON
// array of texts (its arguments). One codec for both ends.
namespace host::core::hand_off {

// The most a message may carry after its length.
inline constexpr std::size_t kMaximumMessageBytes = std::size_t{64} * 1024;

// The whole frame for `arguments` (which may be longer than a host takes: see fits).
std::string encode(const std::vector<std::string>& arguments);
// Whether a frame is within what a host takes.
bool fits(std::string_view frame);
// The length a frame's first four bytes announce.
std::uint32_t announcedLength(std::string_view head);
// The arguments of a whole message (after its length); nullopt for anything but a JSON array of
// texts.
std::optional<std::vector<std::string>> decode(std::string_view message);

}  // namespace host::core::hand_off
