#include "tests/support/seller_message.hpp"

#include "common/ascii.hpp"
#include "common/utf8.hpp"

namespace lumivexora::test {
namespace {

bool starts_with_cyrillic_letter(std::string_view word) {
  // U+0400 to U+047F: the lead bytes 0xD0 and 0xD1 in UTF-8.
  return !word.empty() && (static_cast<unsigned char>(word[0]) == 0xD0 ||
                           static_cast<unsigned char>(word[0]) == 0xD1);
}

bool is_latin_word(std::string_view word) {
  if (word.empty()) return false;
  for (const char c : word) {
    if (!ascii::is_letter(c)) return false;
  }
  return true;
}

// A "/" that starts a word ("/usr/bin/lp", "(/tmp") begins a path; one inside ("ESC/POS") not.
bool holds_path(std::string_view message) {
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] != '/') continue;
    if (i == 0) return true;
    if (std::string_view(" \t\"'(=:~").find(message[i - 1]) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool is_seller_message(std::string_view message) {
  if (!utf8::is_valid(message) || holds_path(message)) return false;
  const size_t space = message.find(' ');
  const std::string_view first = message.substr(0, space);
  if (starts_with_cyrillic_letter(first)) return true;
  if (space == std::string_view::npos || !is_latin_word(first)) return false;
  const std::string_view rest = message.substr(space + 1);
  return starts_with_cyrillic_letter(rest.substr(0, rest.find(' ')));
}

}  // namespace lumivexora::test
