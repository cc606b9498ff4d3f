#include "host/agent/agent_documents.h"

#include "host/common/json_reader.h"

namespace host {
namespace {

std::optional<SigningStatus> decodeSigning(const QJsonObject& object) {
  json::Members m(object);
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
  json::Members m(value.toObject());
  Printer p;
  p.name = m.requiredString("name");
  p.isDefault = m.requiredBool("isDefault");
  // The queue's state is extra information: a form the host does not know is left out rather
  // than spoiling the list.
  if (const QJsonValue state = m.value("state"); state.isString()) p.state = state.toString();
  if (const QJsonValue accepting = m.value("acceptingJobs"); accepting.isBool()) {
    p.acceptingJobs = accepting.toBool();
  }
  if (!m.ok()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<AgentHealth> decodeAgentHealth(const QByteArray& body) {
  const auto object = json::parseObject(body);
  if (!object) return std::nullopt;
  json::Members m(*object);
  AgentHealth h;
  h.ok = m.requiredBool("ok");
  h.name = m.requiredString("name");
  h.version = m.requiredString("version");
  h.platform = m.requiredString("platform");
  h.architecture = m.requiredString("architecture");
  h.deviceId = m.requiredString("deviceId");
  const auto formats = json::stringsOf(m.requiredArray("formats"));
  if (!formats) return std::nullopt;
  h.formats = *formats;
  if (const auto signing = m.optionalObject("signing")) {
    h.signing = decodeSigning(*signing);
    if (!h.signing) return std::nullopt;
  }
  if (!m.ok()) return std::nullopt;
  return h;
}

std::optional<PrintersResponse> decodePrintersResponse(const QByteArray& body) {
  const auto object = json::parseObject(body);
  if (!object) return std::nullopt;
  json::Members m(*object);
  PrintersResponse r;
  r.ok = m.requiredBool("ok");
  for (const auto& entry : m.requiredArray("printers")) {
    auto printer = decodePrinter(entry);
    if (!printer) return std::nullopt;
    r.printers << *printer;
  }
  if (!m.ok()) return std::nullopt;
  return r;
}

std::optional<PairingPreview> decodePairingPreview(const QByteArray& body) {
  const auto object = json::parseObject(body);
  if (!object) return std::nullopt;
  json::Members m(*object);
  PairingPreview p;
  p.organizationName = m.requiredString("organizationName");
  p.inn = m.requiredString("inn");
  p.environment = m.requiredString("environment");
  p.certificateThumbprint = m.requiredString("certificateThumbprint");
  p.certificateSubject = m.requiredString("certificateSubject");
  p.certificateValidTo = m.requiredString("certificateValidTo");
  json::Members s(m.requiredObject("settings"));
  p.settings.autoSign = s.requiredBool("autoSign");
  p.settings.renewTrueApi = s.requiredBool("renewTrueApi");
  p.settings.renewSuz = s.requiredBool("renewSuz");
  p.settings.autoPrepareFbs = s.requiredBool("autoPrepareFbs");
  p.settings.fiasId = s.optionalString("fiasId");
  p.settings.kpp = s.optionalString("kpp");
  if (!m.ok() || !s.ok()) return std::nullopt;
  return p;
}

std::optional<QString> decodeAgentError(const QByteArray& body) {
  const auto object = json::parseObject(body);
  if (!object) return std::nullopt;
  const QJsonValue error = object->value(QStringLiteral("error"));
  if (!error.isString() || error.toString().isEmpty()) return std::nullopt;
  return error.toString();
}

}  // namespace host
