/*
 * Turns the JSON bodies of answers into typed values, or into nullopt when their shape is not the
 * expected one. The larger decoders parse the body, read members through json::Members, bound the
 * texts, and ask ok() before handing out the result, so a half-filled value never leaves. Nested
 * objects and list entries have decoders of their own, whose failure refuses the whole document.
 */
#include "host/core/documents.h"

#include "host/core/json_members.h"
#include "host/core/outside_text.h"

namespace host::core {
namespace {

// Bounds for the texts of the agent's documents: room for any real one, nothing a stranger
// could flood a line or a window with.
constexpr std::size_t kShortText = 64;
constexpr std::size_t kName = 300;
constexpr std::size_t kMessage = 1000;

std::string fit(const std::string& text, std::size_t maximum) {
  return outside_text::bounded(text, maximum);
}

// Keeps an absent text absent, so callers can still tell it from an empty one.
std::optional<std::string> fit(const std::optional<std::string>& text, std::size_t maximum) {
  if (!text) return std::nullopt;
  return fit(*text, maximum);
}

// The first `maximum` characters, as they are.
std::string cut(const std::string& text, std::size_t maximum) {
  // Counts UTF-8 characters, not bytes: a byte of the form 10xxxxxx belongs to the character
  // before it, so the cut never splits one. For the bytes 61 C3 A9, a maximum of 1 keeps one byte
  // and a maximum of 2 keeps all three.
  std::size_t at = 0;
  for (std::size_t characters = 0; at < text.size() && characters < maximum; ++characters) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

std::optional<SigningStatus> decodeSigning(const boost::json::object& object) {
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
  // Asked once, after the last read: a failed read does not stop the ones after it, and their
  // values are dropped here together.
  if (!m.ok()) return std::nullopt;
  return s;
}

std::optional<Printer> decodePrinter(const boost::json::value& value) {
  if (!value.is_object()) return std::nullopt;
  json::Members m(value.get_object());
  Printer p;
  p.name = fit(m.requiredString("name"), kName);
  p.isDefault = m.requiredBool("isDefault");
  // The queue's state is extra information: a form the host does not know is left out rather
  // than spoiling the list.
  if (const auto* state = m.value("state"); state && state->is_string()) {
    p.state = fit(std::string(state->get_string()), kShortText);
  }
  if (const auto* accepting = m.value("acceptingJobs"); accepting && accepting->is_bool()) {
    p.acceptingJobs = accepting->get_bool();
  }
  // Only the name and isDefault decide here: a printer whose state is the number 5 is still
  // listed, with its state unset.
  if (!m.ok()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<AgentHealth> decodeAgentHealth(std::string_view body) {
  const auto object = json::parseObject(body);
  if (!object) return std::nullopt;
  json::Members m(*object);
  AgentHealth h;
  // The agent's own verdict, carried on without being judged: a document saying false still
  // decodes. m.ok() below is about the document's shape instead.
  h.ok = m.requiredBool("ok");
  h.name = fit(m.requiredString("name"), kName);
  // Compared with the host's own version: kept as it came, only bounded.
  h.version = cut(m.requiredString("version"), kShortText);
  h.platform = fit(m.requiredString("platform"), kShortText);
  h.architecture = fit(m.requiredString("architecture"), kShortText);
  h.deviceId = fit(m.requiredString("deviceId"), kShortText);
  for (const boost::json::value& format : m.requiredArray("formats")) {
    // One entry that is not a string refuses the whole document rather than being skipped.
    if (!format.is_string()) return std::nullopt;
    h.formats.push_back(fit(std::string(format.get_string()), kShortText));
  }
  if (const auto signing = m.optionalObject("signing")) {
    h.signing = decodeSigning(*signing);
    // An absent signing object leaves the field empty and the health valid; one that is there but
    // does not decode refuses the health as a whole, so a broken state is not mistaken for none.
    if (!h.signing) return std::nullopt;
  }
  if (!m.ok()) return std::nullopt;
  return h;
}

std::optional<PrintersResponse> decodePrintersResponse(std::string_view body) {
  const auto object = json::parseObject(body);
  if (!object) return std::nullopt;
  json::Members m(*object);
  PrintersResponse r;
  r.ok = m.requiredBool("ok");
  for (const boost::json::value& entry : m.requiredArray("printers")) {
    auto printer = decodePrinter(entry);
    // No partial lists: with three entries and the second broken, the caller gets nullopt, not two
    // printers.
    if (!printer) return std::nullopt;
    r.printers.push_back(std::move(*printer));
  }
  if (!m.ok()) return std::nullopt;
  return r;
}

std::optional<PairingPreview> decodePairingPreview(std::string_view body) {
  const auto object = json::parseObject(body);
  if (!object) return std::nullopt;
  json::Members m(*object);
  PairingPreview p;
  p.organizationName = fit(m.requiredString("organizationName"), kName);
  p.inn = fit(m.requiredString("inn"), kShortText);
  // Cut rather than fitted, like the version above: within the limit the text stays exactly as it
  // came.
  p.environment = cut(m.requiredString("environment"), kShortText);
  p.certificateThumbprint = fit(m.requiredString("certificateThumbprint"), kShortText);
  p.certificateSubject = fit(m.requiredString("certificateSubject"), kMessage);
  p.certificateValidTo = fit(m.requiredString("certificateValidTo"), kShortText);
  // Held in a local so that the object lives as long as its reader s.
  const boost::json::object settings = m.requiredObject("settings");
  json::Members s(settings);
  p.autoSign = s.requiredBool("autoSign");
  p.renewTrueApi = s.requiredBool("renewTrueApi");
  p.renewSuz = s.requiredBool("renewSuz");
  p.autoPrepareFbs = s.requiredBool("autoPrepareFbs");
  p.fiasId = fit(s.optionalString("fiasId"), kShortText);
  p.kpp = fit(s.optionalString("kpp"), kShortText);
  // Each reader knows only its own object, so both must be asked: a missing autoSign shows in s,
  // not in m.
  if (!m.ok() || !s.ok()) return std::nullopt;
  return p;
}

std::optional<std::string> decodeAgentError(std::string_view body) {
  const auto object = json::parseObject(body);
  if (!object) return std::nullopt;
  const boost::json::value* error = object->if_contains("error");
  // An empty text counts as no error text, so a caller that gets a value has something to show.
  if (!error || !error->is_string() || error->get_string().empty()) return std::nullopt;
  return fit(std::string(error->get_string()), kMessage);
}

std::optional<std::vector<std::string>> decodeTexts(std::string_view body) {
  const auto array = json::parseArray(body);
  if (!array) return std::nullopt;
  std::vector<std::string> texts;
  for (const boost::json::value& value : *array) {
    if (!value.is_string()) return std::nullopt;
    texts.emplace_back(value.get_string());
  }
  // An empty array gives an empty list, which is a valid answer and distinct from nullopt.
  return texts;
}

}  // namespace host::core
