#pragma once

#include <string>
#include <string_view>
#include <vector>

// ASCII character classes and the small text operations built on them. Bytes outside ASCII are
// never letters, digits or blanks here.
namespace lumivexora::ascii {

// Blank, tab, line feed, carriage return, form feed or vertical tab.
bool is_space(char c);
bool is_digit(char c);
bool is_letter(char c);
// 0-9, a-f and A-F.
bool is_hex_digit(char c);
// The value of a hexadecimal digit of either case; -1 for any other character.
int hex_value(char c);
// Every character is of the URL-safe Base64 alphabet: A-Z, a-z, 0-9, "-" and "_". True for "".
bool is_base64url(std::string_view s);

std::string_view trim(std::string_view s);
// A-Z lowered; every other byte unchanged.
std::string to_lower(std::string_view s);

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::string_view bytes);
// The upper-case hexadecimal digit of the low four bits.
char hex_digit_upper(unsigned value);

// A decimal integer made only of ASCII digits (no sign, no blanks); false on overflow, and then
// `value` is left unchanged.
bool parse_decimal(std::string_view s, unsigned long long& value);

// The lines of a text split at "\n", each without one trailing "\r"; a text ending in "\n" has no
// empty last line, and "" has no lines.
std::vector<std::string_view> lines(std::string_view text);

}  // namespace lumivexora::ascii
