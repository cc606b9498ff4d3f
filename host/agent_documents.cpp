/*
 * Turns JSON bodies from the agent into typed values, whole or not at all. A decoder parses the
 * body with objectOf, reads the fields through a Members reader that remembers a failure, and
 * tests that reader before it returns the value; decodeAgentError reads its single field directly.
 * Reading goes on after a failure, so a half-filled value must not leave a decoder before ok() is
 * tested. Fields the decoders do not ask for are ignored, and texts are passed on as they came,
 * neither shortened nor cleaned.
 */
#include "host/agent_documents.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace host {
namespace {

// Reads members of one JSON object. A required member that is missing or of the wrong type, or
// an optional one of the wrong type, spoils the whole document (`ok` turns false). An optional
// member may be absent or null.
class Members {
 public:
  explicit Members(const QJsonObject& object) : object_(object) {}

  bool ok() const { return ok_; }

  // A missing or mistyped field gives an empty string, which looks like a real empty one: only
  // ok() tells them apart.
  QString requiredString(const char* name) {
    const QJsonValue value = object_.value(QLatin1String(name));
    if (!value.isString()) ok_ = false;
    return value.toString();
  }
  bool requiredBool(const char* name) {
    const QJsonValue value = object_.value(QLatin1String(name));
    if (!value.isBool()) ok_ = false;
    return value.toBool();
  }
  // Absent and null both give nullopt and leave ok() alone. A wrong type gives an empty string
  // rather than nullopt, so here too the result counts only while ok() holds.
  std::optional<QString> optionalString(const char* name) {
    const QJsonValue value = object_.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString()) ok_ = false;
    return value.toString();
  }
  std::optional<bool> optionalBool(const char* name) {
    const QJsonValue value = object_.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isBool()) ok_ = false;
    return value.toBool();
  }
  // A wrong type gives an empty array, so a caller's loop simply does not run and its later ok()
  // test refuses the document. A real empty array passes.
  QJsonArray requiredArray(const char* name) {
    const QJsonValue value = object_.value(QLatin1String(name));
    if (!value.isArray()) ok_ = false;
    return value.toArray();
  }
  // Hands out the raw value without touching ok(): the caller decides which forms it accepts.
  QJsonValue value(const char* name) const { return object_.value(QLatin1String(name)); }
  void fail() { ok_ = false; }

 private:
  // Only a reference is kept, so the object must be a named one that outlives the reader; a
  // temporary from toObject() would be gone after the constructor call.
  const QJsonObject& object_;
  bool ok_ = true;
};

// An empty body, broken JSON and a document whose top level is an array all give nullopt.
std::optional<QJsonObject> objectOf(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

// The optional flags keep three states: one the agent did not send stays nullopt and is not taken
// for false.
std::optional<SigningStatus> decodeSigning(const QJsonObject& object) {
  Members m(object);
  SigningStatus s;
  s.configured = m.requiredBool("configured");
  s.enabled = m.requiredBool("enabled");
  s.code = m.optionalString("code");
  s.message = m.requiredString("message");
  s.organizationName = m.optionalString("organizationName");
  s.autoSign = m.optionalBool("autoSign");
  s.renewTrueApi = m.optionalBool("renewTrueApi");
  s.renewSuz = m.optionalBool("renewSuz");
  s.autoPrepareFbs = m.optionalBool("autoPrepareFbs");
  if (!m.ok()) return std::nullopt;
  return s;
}

std::optional<Printer> decodePrinter(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  Members m(object);
  Printer p;
  p.name = m.requiredString("name");
  p.isDefault = m.requiredBool("isDefault");
  // The queue's state is extra information: a form the host does not know is left out rather
  // than spoiling the list.
  if (const QJsonValue state = m.value("state"); state.isString()) p.state = state.toString();
  // Unlike optionalBool, a value such as 1 is skipped here and does not refuse the printer.
  if (const QJsonValue accepting = m.value("acceptingJobs"); accepting.isBool()) {
    p.acceptingJobs = accepting.toBool();
  }
  if (!m.ok()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<AgentHealth> decodeAgentHealth(const QByteArray& body) {
  const auto object = objectOf(body);
  if (!object) return std::nullopt;
  Members m(*object);
  AgentHealth h;
  h.ok = m.requiredBool("ok");
  h.name = m.requiredString("name");
  h.version = m.requiredString("version");
  h.platform = m.requiredString("platform");
  h.architecture = m.requiredString("architecture");
  h.deviceId = m.requiredString("deviceId");
  for (const QJsonValue& format : m.requiredArray("formats")) {
    // A single entry that is not a string refuses the whole document.
    if (!format.isString()) return std::nullopt;
    h.formats << format.toString();
  }
  const QJsonValue signing = m.value("signing");
  if (signing.isObject()) {
    h.signing = decodeSigning(signing.toObject());
    if (!h.signing) return std::nullopt;
  } else if (!signing.isUndefined() && !signing.isNull()) {
    // Absent or null means no signing state; any other form that is not an object is an error.
    return std::nullopt;
  }
  if (!m.ok()) return std::nullopt;
  return h;
}

// One bad printer refuses the whole list. The agent's own "ok" is only copied:
// {"ok":false,"printers":[]} decodes well, with r.ok false.
std::optional<PrintersResponse> decodePrintersResponse(const QByteArray& body) {
  const auto object = objectOf(body);
  if (!object) return std::nullopt;
  Members m(*object);
  PrintersResponse r;
  r.ok = m.requiredBool("ok");
  for (const QJsonValue& entry : m.requiredArray("printers")) {
    auto printer = decodePrinter(entry);
    if (!printer) return std::nullopt;
    r.printers << *printer;
  }
  if (!m.ok()) return std::nullopt;
  return r;
}

std::optional<PairingPreview> decodePairingPreview(const QByteArray& body) {
  const auto object = objectOf(body);
  if (!object) return std::nullopt;
  Members m(*object);
  PairingPreview p;
  p.organizationName = m.requiredString("organizationName");
  p.inn = m.requiredString("inn");
  p.environment = m.requiredString("environment");
  p.certificateThumbprint = m.requiredString("certificateThumbprint");
  p.certificateSubject = m.requiredString("certificateSubject");
  p.certificateValidTo = m.requiredString("certificateValidTo");
  const QJsonValue settings = m.value("settings");
  if (!settings.isObject()) return std::nullopt;
  const QJsonObject settingsObject = settings.toObject();
  Members s(settingsObject);
  p.settings.autoSign = s.requiredBool("autoSign");
  p.settings.renewTrueApi = s.requiredBool("renewTrueApi");
  p.settings.renewSuz = s.requiredBool("renewSuz");
  p.settings.autoPrepareFbs = s.requiredBool("autoPrepareFbs");
  p.settings.fiasId = s.optionalString("fiasId");
  p.settings.kpp = s.optionalString("kpp");
  // The nested object has a reader with a flag of its own, so both must be tested.
  if (!m.ok() || !s.ok()) return std::nullopt;
  return p;
}

std::optional<QString> decodeAgentError(const QByteArray& body) {
  const auto object = objectOf(body);
  if (!object) return std::nullopt;
  const QJsonValue error = object->value(QStringLiteral("error"));
  if (!error.isString() || error.toString().isEmpty()) return std::nullopt;
  return error.toString();
}

}  // namespace host
