#pragma once

#include <string>
#include <string_view>

// Small text helpers shared by the programs.
namespace lumivexora::text {

// ASCII white space as the agent's environment and files use it.
bool is_space(char c);
std::string_view trim(std::string_view s);
std::string to_lower_ascii(std::string_view s);
bool is_valid_utf8(std::string_view s);
// Decodes bytes as UTF-8, replacing every invalid sequence by U+FFFD; nothing is dropped.
std::string utf8_with_replacement(std::string_view bytes);
// Number of Unicode code points of valid UTF-8 text.
size_t utf8_length(std::string_view s);
// HTML escaping of & < > " and '.
std::string html_escape(std::string_view s);
// A decimal integer made only of ASCII digits (no sign, no blanks); false on overflow.
bool parse_decimal(std::string_view s, unsigned long long& value);

}  // namespace lumivexora::text
