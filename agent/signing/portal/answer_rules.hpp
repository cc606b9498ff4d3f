#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// Small shape rules shared by the checks of the portal's answers and of the service's own files.
namespace lumivexora::signing {

// The value of a JSON integer (not a boolean, not a number with a fraction or exponent) that fits
// in 64 signed bits; nullopt for anything else, including a missing value.
std::optional<std::int64_t> integer_of(const boost::json::value* value);

// The text of a JSON string member; nullptr when absent or not text.
const boost::json::string* text_member(const boost::json::object& object, std::string_view name);

// Anything but null, false, zero, empty text, an empty array or an empty object: what the portal
// means by a value that is set.
bool is_filled(const boost::json::value& value);

// True when `object` holds every `required` member and nothing outside `required` and `optional`.
bool has_members(const boost::json::object& object,
                 std::initializer_list<std::string_view> required,
                 std::initializer_list<std::string_view> optional = {});

// A pairing or device token: exactly 64 characters of A-Z, a-z, 0-9, "_" and "-".
bool is_token(std::string_view text);

// The most characters a pairing, control or authorisation challenge may have.
inline constexpr std::size_t MAX_CHALLENGE_CHARACTERS = 16384;
// Challenge text: 1 to MAX_CHALLENGE_CHARACTERS characters.
bool is_challenge_text(std::string_view text);

enum class HexCase { any, lower };
// 36 characters of hexadecimal digits (in the given case) and "-".
bool is_uuid_text(std::string_view text, HexCase letters);

}  // namespace lumivexora::signing
