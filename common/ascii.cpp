/*
 * Classifies and converts ASCII text by comparing character values directly, so the results don't
 * depend on the C locale. The small predicates carry the larger operations: trimming, the Base64
 * check and decimal parsing are built on them. trim and lines return views into the caller's text,
 * which must outlive them, while the lowering and hex functions return new strings.
 */
#include "common/ascii.hpp"

#include <algorithm>

namespace lumivexora::ascii {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_hex_digit(char c) {
  return hex_value(c) >= 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_base64url(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return is_letter(c) || is_digit(c) || c == '_' || c == '-'; });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // char may be signed: without the cast, a byte such as 0xE9 would be negative and index
    // outside the digits.
    const auto byte = static_cast<unsigned char>(c);
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
  }
  return out;
}

char hex_digit_upper(unsigned value) {
  return "0123456789ABCDEF"[value & 0xF];
}

bool parse_decimal(std::string_view s, unsigned long long& value) {
  if (s.empty()) return false;
  unsigned long long v = 0;
  for (const char c : s) {
    if (!is_digit(c)) return false;
    const auto digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying, as unsigned overflow wraps silently. With v at
    // 1844674407370955161, a digit 5 still fits the 64-bit maximum, while 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (v > (~0ULL - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    // The last line had no line feed. For "a\r\nb\n" the text runs empty after "b" instead, and
    // the loop condition ends it.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace lumivexora::ascii
