/*
 * Turns JSON bytes into a Qt object or array, then reads typed members from an object without
 * converting between kinds. The parse functions tell malformed text from well-formed JSON of the
 * wrong kind. The typed getters share one read, which records the first failure in the reader, so
 * a caller can run them all and test ok() once.
 */
#include "host/common/json_reader.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace host::json {
namespace {

std::optional<QJsonDocument> parse(const QByteArray& body, ParseError* error) {
  QJsonParseError parseError{};
  QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
  if (parseError.error == QJsonParseError::NoError) return document;
  // Written on failure alone: after a success the caller's struct still holds whatever it held
  // before.
  if (error) *error = {false, parseError.errorString(), parseError.offset};
  return std::nullopt;
}

void setOtherKind(ParseError* error) {
  if (error) *error = {true, QString(), 0};
}

}  // namespace

std::optional<QJsonObject> parseObject(const QByteArray& body, ParseError* error) {
  const std::optional<QJsonDocument> document = parse(body, error);
  if (!document) return std::nullopt;
  if (!document->isObject()) {
    setOtherKind(error);
    return std::nullopt;
  }
  return document->object();
}

std::optional<QJsonArray> parseArray(const QByteArray& body, ParseError* error) {
  const std::optional<QJsonDocument> document = parse(body, error);
  if (!document) return std::nullopt;
  if (!document->isArray()) {
    setOtherKind(error);
    return std::nullopt;
  }
  return document->array();
}

std::optional<QStringList> stringsOf(const QJsonArray& array) {
  // An empty array gives an empty list, not nullopt; ["a", 1] gives nullopt and drops the text
  // already gathered.
  QStringList strings;
  for (const auto& value : array) {
    if (!value.isString()) return std::nullopt;
    strings << value.toString();
  }
  return strings;
}

QJsonValue Members::read(const char* name, QJsonValue::Type type, const char* kind, bool optional) {
  QJsonValue value = object_.value(QLatin1String(name));
  if (value.type() == type) return value;
  const bool absent = value.isUndefined() || value.isNull();
  // Asked for a string, the number 5 fails whether the member is optional or not, while null fails
  // only a required one. An earlier failure is not overwritten.
  if (!(optional && absent) && !failure_) {
    failure_ = MemberFailure{QLatin1String(name), QLatin1String(kind)};
  }
  // A null member leaves here as undefined too, so the optional getters have one case to test.
  return QJsonValue(QJsonValue::Undefined);
}

// What is not of the kind reads as undefined, which gives the empty value of every kind.
QString Members::requiredString(const char* name) {
  return read(name, QJsonValue::String, "string", false).toString();
}
bool Members::requiredBool(const char* name) {
  return read(name, QJsonValue::Bool, "bool", false).toBool();
}
QJsonArray Members::requiredArray(const char* name) {
  return read(name, QJsonValue::Array, "array", false).toArray();
}
QJsonObject Members::requiredObject(const char* name) {
  return read(name, QJsonValue::Object, "object", false).toObject();
}

std::optional<QString> Members::optionalString(const char* name) {
  const QJsonValue value = read(name, QJsonValue::String, "string", true);
  // nullopt stands for an absent member and for one of the wrong kind; ok() tells them apart.
  if (value.isUndefined()) return std::nullopt;
  return value.toString();
}
std::optional<bool> Members::optionalBool(const char* name) {
  const QJsonValue value = read(name, QJsonValue::Bool, "bool", true);
  if (value.isUndefined()) return std::nullopt;
  return value.toBool();
}
std::optional<QJsonObject> Members::optionalObject(const char* name) {
  const QJsonValue value = read(name, QJsonValue::Object, "object", true);
  if (value.isUndefined()) return std::nullopt;
  return value.toObject();
}

}  // namespace host::json
