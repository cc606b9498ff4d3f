/*
 * Packs texts into a frame of four length bytes and a JSON array, and unpacks the two pieces
 * separately: announcedLength takes the first four bytes, decode what follows them.
 */
#include "host/core/hand_off_frame.h"

#include <boost/json.hpp>

#include "host/core/documents.h"

namespace host::core::hand_off {

std::string encode(const std::vector<std::string>& arguments) {
  boost::json::array array;
  for (const std::string& argument : arguments) array.emplace_back(argument);
  const std::string json = boost::json::serialize(array);
  const auto length = static_cast<std::uint32_t>(json.size());
  // High byte first: 300 bytes of JSON give the length bytes 0, 0, 1, 44.
  std::string frame{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                    static_cast<char>(length >> 8), static_cast<char>(length)};
  return frame + json;
}

bool fits(std::string_view frame) {
  return frame.size() <= 4 + kMaximumMessageBytes;
}

// `head` must hold at least four bytes. The unsigned char step keeps bytes from 128 up from
// turning negative.
std::uint32_t announcedLength(std::string_view head) {
  const auto byte = [&head](std::size_t i) {
    return std::uint32_t{static_cast<unsigned char>(head[i])};
  };
  return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

std::optional<std::vector<std::string>> decode(std::string_view message) {
  return decodeTexts(message);
}

}  // namespace host::core::hand_off
