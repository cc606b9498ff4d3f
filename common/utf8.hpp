#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 text: validation, decoding and counting. "Valid" is strict: no overlong forms, no
// surrogates, nothing above U+10FFFF.
namespace lumivexora::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// The length (1 to 4) of the valid sequence that starts at text[at]; 0 when none does or `at` is
// past the end.
std::size_t sequence_length(std::string_view text, std::size_t at);

bool is_valid(std::string_view text);

// The code point at text[at], advancing `at` past it; an invalid byte decodes as U+FFFD and is
// passed alone. `at` must be inside the text.
char32_t decode(std::string_view text, std::size_t& at);

// The bytes as UTF-8 with every invalid byte replaced by U+FFFD; nothing is dropped.
std::string with_replacement(std::string_view bytes);

// The number of characters: every byte that does not continue a sequence counts, so a stray byte
// counts as one character and valid text gives its number of code points.
std::size_t length(std::string_view text);

// The longest beginning of `text` with at most `count` characters, counted as length() counts.
std::string_view prefix(std::string_view text, std::size_t count);

// UTF-16 little-endian code units, without a byte-order mark; an invalid byte becomes U+FFFD.
std::string to_utf16le(std::string_view text);

}  // namespace lumivexora::utf8
