/*
 * Rebuilds foreign text character by character into one bounded line, and lets a version through
 * only when it parses.
 */
#include "host/core/outside_text.h"

#include "host/core/utf8_walk.h"
#include "host/core/version.h"

namespace host::core::outside_text {

std::string bounded(std::string_view text, std::size_t maximum) {
  std::string out;
  out.reserve(std::min(text.size(), maximum * 4));
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = utf8::next(text, at);
    // The last place is kept for "…" when text remains: with a maximum of 3, "abcd" gives "ab…"
    // and "abc" stays whole.
    if (characters + 1 == maximum && at < text.size()) {
      out += "…";
      return out;
    }
    utf8::append(out, utf8::isControl(c) ? U' ' : c);
    ++characters;
  }
  return out;
}

std::optional<std::string> version(std::string_view text) {
  if (text.size() > 32 || !versionParts(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace host::core::outside_text
