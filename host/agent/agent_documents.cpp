/*
 * Decodes the agent's JSON answers into plain structs and bounds their texts on the way. Each
 * decoder parses the body to an object, reads the members through a json::Members reader, and asks
 * the reader's ok() once at the end, so a half-filled struct is dropped and never returned. Nested
 * documents are decoded by helpers whose failure fails the whole answer.
 */
#include "host/agent/agent_documents.h"

#include "host/agent/outside_text.h"
#include "host/common/json_reader.h"

namespace host {
namespace {

// Bounds for the texts of the agent's documents: room for any real one, nothing a stranger
// could flood a line or a window with.
constexpr qsizetype kShortText = 64;
constexpr qsizetype kName = 300;
constexpr qsizetype kMessage = 1000;

QString fit(const QString& text, qsizetype maximum) {
  return outside_text::bounded(text, maximum);
}

// An absent text stays absent, so callers can still tell it from an empty one.
std::optional<QString> fit(const std::optional<QString>& text, qsizetype maximum) {
  if (!text) return std::nullopt;
  return fit(*text, maximum);
}

std::optional<SigningStatus> decodeSigning(const QJsonObject& object) {
  json::Members m(object);
  SigningStatus s;
  s.configured = m.requiredBool("configured");
  s.enabled = m.requiredBool("enabled");
  s.code = fit(m.optionalString("code"), kShortText);
  s.message = fit(m.requiredString("message"), kMessage);
  s.organizationName = fit(m.optionalString("organizationName"), kName);
  s.autoSign = m.optionalBool("autoSign");
  s.renewTrueApi = m.optionalBool("renewTrueApi");
  s.renewSuz = m.optionalBool("renewSuz");
  s.autoPrepareFbs = m.optionalBool("autoPrepareFbs");
  // The fields above may hold placeholder values after a bad member; this test must stay after the
  // last read so that they do not get out.
  if (!m.ok()) return std::nullopt;
  return s;
}

std::optional<Printer> decodePrinter(const QJsonValue& value) {
  // One entry that is not an object refuses the printer, and with it the whole list.
  if (!value.isObject()) return std::nullopt;
  json::Members m(value.toObject());
  Printer p;
  p.name = fit(m.requiredString("name"), kName);
  p.isDefault = m.requiredBool("isDefault");
  // The queue's state is extra information: a form the host does not know is left out rather
  // than spoiling the list.
  if (const QJsonValue state = m.value("state"); state.isString()) {
    p.state = fit(state.toString(), kShortText);
  }
  // The type is tested by hand so that a wrong one is not an error: "acceptingJobs": "yes" leaves
  // the field absent and the printer valid.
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
  h.name = fit(m.requiredString("name"), kName);
  // Compared with the host's own version: kept as it came, only bounded.
  h.version = m.requiredString("version").left(kShortText);
  h.platform = fit(m.requiredString("platform"), kShortText);
  h.architecture = fit(m.requiredString("architecture"), kShortText);
  h.deviceId = fit(m.requiredString("deviceId"), kShortText);
  const auto formats = json::stringsOf(m.requiredArray("formats"));
  // The element check has a result of its own, apart from m.ok(), and must be tested before the
  // list is dereferenced.
  if (!formats) return std::nullopt;
  h.formats = *formats;
  if (const auto signing = m.optionalObject("signing")) {
    h.signing = decodeSigning(*signing);
    // A signing block that is present but malformed fails the whole health document, so the poll
    // counts as unhealthy; an absent block is fine.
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
  p.organizationName = fit(m.requiredString("organizationName"), kName);
  p.inn = fit(m.requiredString("inn"), kShortText);
  // Cut without going through fit, like the version in the health document: a text of 70
  // characters keeps its first 64 as they came.
  p.environment = m.requiredString("environment").left(kShortText);
  p.certificateThumbprint = fit(m.requiredString("certificateThumbprint"), kShortText);
  p.certificateSubject = fit(m.requiredString("certificateSubject"), kMessage);
  p.certificateValidTo = fit(m.requiredString("certificateValidTo"), kShortText);
  // The nested object has its own reader, which records its own errors; that is why both readers
  // are asked at the end.
  json::Members s(m.requiredObject("settings"));
  p.settings.autoSign = s.requiredBool("autoSign");
  p.settings.renewTrueApi = s.requiredBool("renewTrueApi");
  p.settings.renewSuz = s.requiredBool("renewSuz");
  p.settings.autoPrepareFbs = s.requiredBool("autoPrepareFbs");
  p.settings.fiasId = fit(s.optionalString("fiasId"), kShortText);
  p.settings.kpp = fit(s.optionalString("kpp"), kShortText);
  if (!m.ok() || !s.ok()) return std::nullopt;
  return p;
}

std::optional<QString> decodeAgentError(const QByteArray& body) {
  const auto object = json::parseObject(body);
  if (!object) return std::nullopt;
  const QJsonValue error = object->value(QStringLiteral("error"));
  // An empty message counts as none, so that callers fall back to their own text and the user is
  // not shown a blank one.
  if (!error.isString() || error.toString().isEmpty()) return std::nullopt;
  return fit(error.toString(), kMessage);
}

}  // namespace host
