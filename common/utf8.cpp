/*
 * Strict UTF-8 handling built on one judge of validity, sequence_length. Validation, decoding and
 * replacement advance by the length it returns, and the latter two pass a single byte when it
 * returns 0. Counting and cutting look only at continuation bytes, so they agree with each other
 * even on invalid text. UTF-16 conversion takes its code points from decode and therefore never
 * meets a lone surrogate.
 */
#include "common/utf8.hpp"

namespace lumivexora::utf8 {
namespace {

bool continues(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

std::size_t sequence_length(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // Subtracting cannot wrap, because at is already known to be below the size.
  if (text.size() - at < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if (!continues(byte(k))) return 0;
    code = (code << 6) | (byte(k) & 0x3F);
  }
  // The upper bound matters for lead 0xF4: F4 90 80 80 gives 0x110000, just past the last code
  // point.
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
    return 0;
  }
  // ED A0 80 is well formed by shape but gives 0xD800, a UTF-16 surrogate.
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  return length;
}

bool is_valid(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequence_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

char32_t decode(std::string_view text, std::size_t& at) {
  const std::size_t length = sequence_length(text, at);
  if (length == 0) {
    ++at;
    return REPLACEMENT;
  }
  const auto lead = static_cast<unsigned char>(text[at]);
  // The sequence is already checked, so the payload bits can be joined without further tests.
  char32_t code = length == 1   ? lead
                  : length == 2 ? lead & 0x1F
                  : length == 3 ? lead & 0x0F
                                : lead & 0x07;
  for (std::size_t k = 1; k < length; ++k) {
    code = (code << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  }
  at += length;
  return code;
}

std::string with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequence_length(bytes, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::size_t length(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if (!continues(static_cast<unsigned char>(c))) ++count;
  }
  return count;
}

std::string_view prefix(std::string_view text, std::size_t count) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // The counter grows only at bytes that start a character, so a cut never splits a valid
    // sequence. For "éab" and a count of 1, it stops at "a" and returns the two bytes of "é".
    if (!continues(static_cast<unsigned char>(text[at])) && characters++ == count) {
      return text.substr(0, at);
    }
  }
  return text;
}

std::string to_utf16le(std::string_view text) {
  std::string out;
  // Two bytes per input byte is the upper bound, reached by ASCII and invalid bytes.
  out.reserve(text.size() * 2);
  const auto put = [&out](char32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>((unit >> 8) & 0xFF);
  };
  for (std::size_t at = 0; at < text.size();) {
    char32_t code = decode(text, at);
    if (code >= 0x10000) {
      // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, which splits into 0xD83D
      // and 0xDE00, written as 3D D8 00 DE.
      code -= 0x10000;
      put(0xD800 + (code >> 10));
      put(0xDC00 + (code & 0x3FF));
    } else {
      put(code);
    }
  }
  return out;
}

}  // namespace lumivexora::utf8
