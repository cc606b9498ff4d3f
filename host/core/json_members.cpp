/*
 * Parses JSON text into an object or array and reads typed members out of an object. parseObject
 * and parseArray share parse and add the check of the outer kind. The typed reads of Members go
 * through read, which records the first failure, so a caller can read everything and then ask ok()
 * once.
 */
#include "host/core/json_members.h"

namespace host::core::json {
namespace {

std::optional<boost::json::value> parse(std::string_view body, ParseError* error) {
  // The overload with an error code reports malformed text there instead of throwing.
  boost::system::error_code failure;
  boost::json::value value = boost::json::parse(body, failure);
  if (failure) {
    if (error) *error = {false, failure.message()};
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<boost::json::object> parseObject(std::string_view body, ParseError* error) {
  std::optional<boost::json::value> value = parse(body, error);
  if (!value) return std::nullopt;
  if (!value->is_object()) {
    if (error) *error = {true, {}};
    return std::nullopt;
  }
  // Moved out rather than copied; the parsed value is local and ends here.
  return std::move(value->as_object());
}

std::optional<boost::json::array> parseArray(std::string_view body, ParseError* error) {
  std::optional<boost::json::value> value = parse(body, error);
  if (!value) return std::nullopt;
  if (!value->is_array()) {
    if (error) *error = {true, {}};
    return std::nullopt;
  }
  return std::move(value->as_array());
}

// The pointer returned leads into the object given to the constructor, which must outlive it. For
// an optional string, null gives nullptr without a failure, while 5 gives nullptr and records one.
const boost::json::value* Members::read(const char* name, boost::json::kind kind,
                                        const char* kindName, bool optional) {
  const boost::json::value* member = object_.if_contains(name);
  if (optional && (!member || member->is_null())) return nullptr;
  if (member && member->kind() == kind) return member;
  // A later failure does not overwrite the first.
  if (!failure_) failure_ = MemberFailure{name, kindName};
  return nullptr;
}

std::string Members::requiredString(const char* name) {
  const auto* v = read(name, boost::json::kind::string, "string", false);
  return v ? std::string(v->get_string()) : std::string();
}

bool Members::requiredBool(const char* name) {
  const auto* v = read(name, boost::json::kind::bool_, "bool", false);
  // False means either a stored false or a failed read; ok() tells which.
  return v && v->get_bool();
}

boost::json::array Members::requiredArray(const char* name) {
  const auto* v = read(name, boost::json::kind::array, "array", false);
  return v ? v->get_array() : boost::json::array();
}

boost::json::object Members::requiredObject(const char* name) {
  const auto* v = read(name, boost::json::kind::object, "object", false);
  return v ? v->get_object() : boost::json::object();
}

std::optional<std::string> Members::optionalString(const char* name) {
  const auto* v = read(name, boost::json::kind::string, "string", true);
  if (!v) return std::nullopt;
  return std::string(v->get_string());
}

std::optional<bool> Members::optionalBool(const char* name) {
  const auto* v = read(name, boost::json::kind::bool_, "bool", true);
  if (!v) return std::nullopt;
  return v->get_bool();
}

std::optional<boost::json::object> Members::optionalObject(const char* name) {
  const auto* v = read(name, boost::json::kind::object, "object", true);
  // Nullopt alone does not show whether the member was absent or of another kind; failure() does.
  if (!v) return std::nullopt;
  return v->get_object();
}

}  // namespace host::core::json
