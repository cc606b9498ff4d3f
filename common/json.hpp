#pragma once

#include <boost/json/value.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

// JSON text that keeps object members in insertion order and keeps integers and doubles apart
// (a double always carries a "." or an exponent).
namespace lumivexora::json {

// How the text is laid out; the defaults are the compact layout.
struct Layout {
  std::string_view item_separator = ",";
  std::string_view key_separator = ":";
  // Every non-ASCII character as a \u escape (surrogate pairs above U+FFFF) instead of UTF-8.
  bool escape_non_ascii = false;
};

// Compact: no blank after "," and ":", non-ASCII written as UTF-8.
std::string to_text(const boost::json::value& value);
// In a layout a peer asks for.
std::string to_text(const boost::json::value& value, const Layout& layout);

struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Strict JSON text in UTF-8 (no comments, no trailing commas, nesting at most 64 deep);
// a repeated member name keeps its last value. Throws ParseError with a short English reason.
boost::json::value parse(std::string_view text);

// Parses like parse(); returns an empty object when the text is not a JSON object.
boost::json::object parse_object_or_empty(std::string_view text);

}  // namespace lumivexora::json
