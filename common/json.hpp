#pragma once

#include <boost/json/value.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

// JSON text in the two layouts the system speaks. Both keep object members in insertion order
// and keep integers and doubles apart (a double always carries a "." or an exponent).
namespace lumivexora::json {

// Compact: no blank after "," and ":", non-ASCII written as UTF-8. The agent's answers and files.
std::string to_text(const boost::json::value& value);

// The portal's layout: ", " and ": " separators, every non-ASCII character as a \u escape
// (surrogate pairs above U+FFFF).
std::string to_portal_text(const boost::json::value& value);

struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Strict JSON text in UTF-8 (no comments, no trailing commas, nesting at most 64 deep);
// a repeated member name keeps its last value. Throws ParseError with a short English reason.
boost::json::value parse(std::string_view text);

// Parses like parse(); returns an empty object when the text is not a JSON object.
boost::json::object parse_object_or_empty(std::string_view text);

}  // namespace lumivexora::json
