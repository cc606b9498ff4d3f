/*
 * Writes Boost.JSON values as text by walking the tree recursively and appending to a single
 * string, with the layout passed down to every level. Integers and doubles stay distinguishable in
 * the output. Reading goes through Boost's parser with strict options, and its error code becomes
 * a ParseError; the lenient variant turns that error, or a value of another kind, into an empty
 * object.
 */
#include "common/json.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "common/utf8.hpp"

namespace lumivexora::json {
namespace {

// Writes exactly four digits, so `v` must fit in 16 bits; larger code points have to be split into
// surrogates first.
void append_hex4(std::string& out, unsigned v) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\u";
  out += digits[(v >> 12) & 0xF];
  out += digits[(v >> 8) & 0xF];
  out += digits[(v >> 4) & 0xF];
  out += digits[v & 0xF];
}

void write_string(std::string& out, std::string_view s, const Layout& layout) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    // Unsigned, because a plain char may be signed and a byte of 0x80 or more would then compare
    // as negative.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      if (!layout.escape_non_ascii) {
        // UTF-8 sequences are copied byte by byte without being checked.
        out += static_cast<char>(c);
        ++i;
        continue;
      }
      // decode() moves `i` past the whole character, which is why this branch does not advance it.
      const char32_t cp = utf8::decode(s, i);
      if (cp >= 0x10000) {
        // The 20 bits left after subtracting 0x10000 are split into two halves of ten. For
        // U+1F600, v is 0xF600: the high half 0x3D gives d83d, the low half 0x200 gives de00.
        const char32_t v = cp - 0x10000;
        append_hex4(out, 0xD800 + (v >> 10));
        append_hex4(out, 0xDC00 + (v & 0x3FF));
      } else {
        append_hex4(out, cp);
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          append_hex4(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    // JSON has no infinities or NaN; null is the only faithful answer.
    out += "null";
    return;
  }
  char buf[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // which fits easily in the buffer.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<size_t>(end - buf));
  out += text;
  // A whole number would otherwise read back as an integer: 1.0 comes out of to_chars as "1" and
  // is written as "1.0", while "1e+100" already shows that it is a double.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void write_value(std::string& out, const boost::json::value& v, const Layout& layout) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64: {
      // The longest 64-bit integers take 20 characters, sign included; to_chars adds no
      // terminating NUL, so the text is appended by its end pointer.
      char buf[24];
      const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get_int64());
      out.append(buf, end);
      break;
    }
    case boost::json::kind::uint64: {
      char buf[24];
      const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
      out.append(buf, end);
      break;
    }
    case boost::json::kind::double_:
      write_double(out, v.get_double());
      break;
    case boost::json::kind::string:
      write_string(out, v.get_string(), layout);
      break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out += layout.item_separator;
        first = false;
        write_value(out, item, layout);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& member : v.get_object()) {
        if (!first) out += layout.item_separator;
        first = false;
        // Keys go through the same escaping as string values.
        write_string(out, member.key(), layout);
        out += layout.key_separator;
        write_value(out, member.value(), layout);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string to_text(const boost::json::value& value) {
  return to_text(value, Layout{});
}

std::string to_text(const boost::json::value& value, const Layout& layout) {
  std::string out;
  write_value(out, value, layout);
  return out;
}

boost::json::value parse(std::string_view text) {
  boost::json::parse_options options;
  // The limit bounds nesting in text from outside, and with it the recursion of write_value() over
  // a value parsed here.
  options.max_depth = 64;
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec, {}, options);
  if (ec) throw ParseError("invalid JSON: " + ec.message());
  return v;
}

boost::json::object parse_object_or_empty(std::string_view text) {
  try {
    boost::json::value v = parse(text);
    // The object is moved out of the local value, which avoids copying its members.
    if (v.is_object()) return std::move(v.get_object());
  } catch (const ParseError&) {
  }
  return {};
}

}  // namespace lumivexora::json
