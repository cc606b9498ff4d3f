/*
 * Checks the shape of JSON objects and of short texts, and encodes text as UTF-16LE. The checks
 * answer with false, null or nullopt instead of throwing, so the caller decides what a mismatch
 * means. The functions keep no state and can be called in any order.
 */
#include "agent/signing/answer_rules.hpp"

#include <algorithm>

namespace lumivexora::signing {

std::optional<std::int64_t> integer_of(const boost::json::value* value) {
  // Boost.JSON keeps booleans and doubles apart from integers; a uint64 does not fit.
  if (!value || !value->is_int64()) return std::nullopt;
  return value->get_int64();
}

// Null stands for both a missing member and one of another type. The pointer leads into the
// object, so it must not outlive it.
const boost::json::string* text_member(const boost::json::object& object, std::string_view name) {
  const auto* value = object.if_contains(name);
  return value ? value->if_string() : nullptr;
}

bool has_members(const boost::json::object& object,
                 std::initializer_list<std::string_view> required,
                 std::initializer_list<std::string_view> optional) {
  // Required names are looked up first, then every member must be on one of the lists. With
  // required {a} and optional {b}, {a} and {a,b} pass, while {b} and {a,c} fail.
  for (const auto name : required) {
    if (!object.contains(name)) return false;
  }
  return std::all_of(object.begin(), object.end(), [&](const auto& member) {
    const std::string_view key = member.key();
    return std::find(required.begin(), required.end(), key) != required.end() ||
           std::find(optional.begin(), optional.end(), key) != optional.end();
  });
}

bool is_token(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
         });
}

bool is_uuid_text(std::string_view text, HexCase letters) {
  return text.size() == 36 && std::all_of(text.begin(), text.end(), [letters](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-' ||
                  (letters == HexCase::any && c >= 'A' && c <= 'F');
         });
}

// A missing or non-integer revision counts as 0.
std::int64_t control_revision_of(const boost::json::object& config) {
  return integer_of(config.if_contains("controlRevision")).value_or(0);
}

// Zero, false, an empty string and null all mean not paired. An array or object counts as paired
// whatever it holds.
bool is_paired(const boost::json::object& config) {
  const auto* id = config.if_contains("organizationId");
  if (!id || id->is_null()) return false;
  if (id->is_int64()) return id->get_int64() != 0;
  if (id->is_uint64()) return id->get_uint64() != 0;
  if (id->is_double()) return id->get_double() != 0;
  if (id->is_bool()) return id->get_bool();
  if (id->is_string()) return !id->get_string().empty();
  return true;
}

std::string utf16le(std::string_view utf8) {
  std::string out;
  // Twice the input is enough for well-formed text: ASCII doubles, and longer sequences grow less
  // or not at all.
  out.reserve(utf8.size() * 2);
  const auto put = [&out](unsigned unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    unsigned code = 0;
    std::size_t length = 1;
    if (byte < 0x80) {
      code = byte;
    } else if (byte >> 5 == 0x6) {
      // The lead byte gives the top bits and each following byte adds six. D0 9F gives 0x10, then
      // 0x41F, written as 1F 04.
      code = byte & 0x1F;
      length = 2;
    } else if (byte >> 4 == 0xE) {
      code = byte & 0x0F;
      length = 3;
    } else {
      code = byte & 0x07;
      length = 4;
    }
    // The second condition keeps a sequence cut off by the end of the text from reading past it.
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    if (code >= 0x10000) {
      // Code points above 0xFFFF need a surrogate pair. 0x1F600 leaves 0xF600, which splits into
      // D83D and DE00, written as 3D D8 00 DE.
      code -= 0x10000;
      put(0xD800 + (code >> 10));
      put(0xDC00 + (code & 0x3FF));
    } else {
      put(code);
    }
  }
  return out;
}

}  // namespace lumivexora::signing
