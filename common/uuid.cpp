/*
 * Reduces a written UUID to 16 bytes, or draws 16 random ones, and prints both through one
 * formatter, so equal bytes give equal text.
 */
#include "common/uuid.hpp"

#include "common/ascii.hpp"
#include "common/crypto.hpp"

namespace lumivexora::uuid {
namespace {

std::string format_hex(const unsigned char (&bytes)[16]) {
  std::string out = ascii::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes), 16));
  // Ascending order matters: each position already counts the hyphens inserted before it, so 32
  // digits grow to 36 characters.
  for (const size_t hyphen : {8, 13, 18, 23}) out.insert(hyphen, 1, '-');
  return out;
}

}  // namespace

std::optional<std::string> canonical(std::string_view text) {
  std::string_view s = text;
  if (s.size() >= 9 && ascii::to_lower(s.substr(0, 9)) == "urn:uuid:") s.remove_prefix(9);
  // The prefix is stripped before the braces, so urn:uuid:{...} can pass while {urn:uuid:...}
  // fails on its length.
  if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
  std::string digits;
  if (s.size() == 36) {
    for (size_t i = 0; i < s.size(); ++i) {
      const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
      if (hyphen_place != (s[i] == '-')) return std::nullopt;
      if (!hyphen_place) digits += s[i];
    }
  } else if (s.size() == 32) {
    digits = s;
  } else {
    return std::nullopt;
  }
  unsigned char bytes[16];
  for (size_t i = 0; i < 16; ++i) {
    const int hi = ascii::hex_value(digits[2 * i]);
    const int lo = ascii::hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return format_hex(bytes);
}

std::string random_v4() {
  const std::string random = crypto::random_bytes(16);
  unsigned char bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(random[i]);
  // The version goes into the high four bits of byte 6 and the variant into the top two of byte 8:
  // 0xAB becomes 0x4B, 0xFF becomes 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  return format_hex(bytes);
}

}  // namespace lumivexora::uuid
