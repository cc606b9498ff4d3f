#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// The host's one way of reading JSON (the agent's answers, the update manifest, the arguments a
// second start hands over), on top of QJsonDocument. Nothing here logs or throws: every function
// says what it gives when the JSON is not as asked, and the caller decides what that means.
namespace host::json {

// Why a body did not give the document asked for.
struct ParseError {
  bool otherKind = false;  // well-formed JSON, but not the object or array asked for
  QString text;            // otherwise Qt's description of the fault, such as "unterminated object"
  int offset = 0;          // and the byte offset where Qt's reader stopped
};

// The object or array `body` holds. On failure: nullopt, and `error`, when given, says why.
std::optional<QJsonObject> parseObject(const QByteArray& body, ParseError* error = nullptr);
std::optional<QJsonArray> parseArray(const QByteArray& body, ParseError* error = nullptr);

// The texts of `array`; nullopt when any element is not a text.
std::optional<QStringList> stringsOf(const QJsonArray& array);

// A member that did not read: its name and the kind asked for ("string", "bool", "array",
// "object").
struct MemberFailure {
  QString name;
  QString kind;
};

// Reads the members of one object. A required member that is missing, null or of another kind
// fails, and so does an optional one of another kind; an optional member may be absent or null.
// The reader keeps the first failure: one failed read spoils the whole object, and later reads go
// on (giving what is said below) so that a caller may read every member before it checks.
class Members {
 public:
  explicit Members(QJsonObject object) : object_(std::move(object)) {}

  bool ok() const { return !failure_; }
  const std::optional<MemberFailure>& failure() const { return failure_; }

  // On failure: an empty text, false, an empty array or object.
  QString requiredString(const char* name);
  bool requiredBool(const char* name);
  QJsonArray requiredArray(const char* name);
  QJsonObject requiredObject(const char* name);
  // Absent or null: nullopt. On failure: nullopt as well.
  std::optional<QString> optionalString(const char* name);
  std::optional<bool> optionalBool(const char* name);
  std::optional<QJsonObject> optionalObject(const char* name);

  // The member as it is (undefined when absent), for a caller with rules of its own; never a
  // failure.
  QJsonValue value(const char* name) const { return object_.value(QLatin1String(name)); }

 private:
  // The member when it is of `type`, undefined otherwise.
  QJsonValue read(const char* name, QJsonValue::Type type, const char* kind, bool optional);

  QJsonObject object_;
  std::optional<MemberFailure> failure_;
};

}  // namespace host::json
