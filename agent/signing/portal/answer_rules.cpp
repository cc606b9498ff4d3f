/*
 * Decides by shape alone whether a value parsed from JSON, or a text taken from one, may be used.
 * The checks keep no state and report a failure as nullopt, nullptr or false instead of throwing,
 * so callers can chain them and choose their own error. What text_member returns points into the
 * object passed in and lasts no longer than that object.
 */
#include "agent/signing/portal/answer_rules.hpp"

#include <algorithm>

#include "common/ascii.hpp"
#include "common/utf8.hpp"

namespace lumivexora::signing {

std::optional<std::int64_t> integer_of(const boost::json::value* value) {
  // Boost.JSON keeps booleans and doubles apart from integers; a uint64 does not fit.
  if (!value || !value->is_int64()) return std::nullopt;
  return value->get_int64();
}

const boost::json::string* text_member(const boost::json::object& object, std::string_view name) {
  const auto* value = object.if_contains(name);
  // An empty string still gives a pointer, so a caller that needs text has to test for emptiness
  // itself.
  return value ? value->if_string() : nullptr;
}

bool is_filled(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return false;
    case boost::json::kind::bool_:
      return value.get_bool();
    case boost::json::kind::int64:
      return value.get_int64() != 0;
    case boost::json::kind::uint64:
      return value.get_uint64() != 0;
    case boost::json::kind::double_:
      return value.get_double() != 0;
    // Only the length counts: "0" and "false" are filled, as is an array holding a single null.
    case boost::json::kind::string:
      return !value.get_string().empty();
    case boost::json::kind::array:
      return !value.get_array().empty();
    case boost::json::kind::object:
      return !value.get_object().empty();
  }
  return false;
}

bool has_members(const boost::json::object& object,
                 std::initializer_list<std::string_view> required,
                 std::initializer_list<std::string_view> optional) {
  for (const auto name : required) {
    if (!object.contains(name)) return false;
  }
  // The second pass rejects strangers: with {"token", "config"} required, an answer that also has
  // "extra" fails here.
  return std::all_of(object.begin(), object.end(), [&](const auto& member) {
    const std::string_view key = member.key();
    return std::find(required.begin(), required.end(), key) != required.end() ||
           std::find(optional.begin(), optional.end(), key) != optional.end();
  });
}

bool is_token(std::string_view text) {
  return text.size() == 64 && ascii::is_base64url(text);
}

bool is_challenge_text(std::string_view text) {
  return !text.empty() && utf8::length(text) <= MAX_CHALLENGE_CHARACTERS;
}

bool is_uuid_text(std::string_view text, HexCase letters) {
  return text.size() == 36 && std::all_of(text.begin(), text.end(), [letters](char c) {
           return c == '-' ||
                  (ascii::is_hex_digit(c) && (letters == HexCase::any || !(c >= 'A' && c <= 'F')));
         });
}

}  // namespace lumivexora::signing
