#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Reading UTF-8 one character at a time, for the few rules that look at characters.
namespace host::core::utf8 {

// The character at `at` (advancing `at` past it); U+FFFD for a byte that begins no well-formed
// character (`at` then moves one byte).
char32_t next(std::string_view text, std::size_t& at);
void append(std::string& out, char32_t c);
// Control characters as the log and the window treat them: C0, DEL, C1, U+2028 and U+2029.
bool isControl(char32_t c);

}  // namespace host::core::utf8
