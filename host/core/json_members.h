#pragma once

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The core's one way of reading JSON (the agent's answers, the update manifest, a hand-off's
// arguments). Nothing here throws or logs: every function says what it gives when the JSON is
// not as asked, and the caller decides what that means.
namespace host::core::json {

// Why a body did not give the document asked for.
struct ParseError {
  bool otherKind = false;  // well-formed JSON, but not the object or array asked for
  std::string text;        // otherwise the reader's description of the fault
};

// The object or array `body` holds. On failure: nullopt, and `error`, when given, says why.
std::optional<boost::json::object> parseObject(std::string_view body, ParseError* error = nullptr);
std::optional<boost::json::array> parseArray(std::string_view body, ParseError* error = nullptr);

// A member that did not read: its name and the kind asked for ("string", "bool", "array",
// "object").
struct MemberFailure {
  std::string name;
  std::string kind;
};

// Reads the members of one object. A required member that is missing, null or of another kind
// fails, and so does an optional one of another kind; an optional member may be absent or null.
// The reader keeps the first failure: one failed read spoils the whole object, and later reads go
// on (giving what is said below) so that a caller may read every member before it checks.
class Members {
 public:
  explicit Members(const boost::json::object& object) : object_(object) {}

  bool ok() const { return !failure_; }
  const std::optional<MemberFailure>& failure() const { return failure_; }

  // On failure: an empty text, false, an empty array or object.
  std::string requiredString(const char* name);
  bool requiredBool(const char* name);
  boost::json::array requiredArray(const char* name);
  boost::json::object requiredObject(const char* name);
  // Absent or null: nullopt. On failure: nullopt as well.
  std::optional<std::string> optionalString(const char* name);
  std::optional<bool> optionalBool(const char* name);
  std::optional<boost::json::object> optionalObject(const char* name);
  // The member as it is (nullptr when absent), for a caller with rules of its own.
  const boost::json::value* value(const char* name) const { return object_.if_contains(name); }

 private:
  // The member when it is of `kind`; nullptr otherwise (a failure unless optional and absent).
  const boost::json::value* read(const char* name, boost::json::kind kind, const char* kindName,
                                 bool optional);

  const boost::json::object& object_;
  std::optional<MemberFailure> failure_;
};

}  // namespace host::core::json
