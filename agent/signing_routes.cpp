/*
 * Turns HTTP requests about signing, the host application and the browser relay into calls on the
 * server's signing service and browser bridge, and wraps what they return as responses. The POST
 * handlers check the caller before they read the body, and the body's shape before they call a
 * service. A refusal is either a returned handler.refuse answer or a thrown PermissionDenied or
 * InvalidInput, which nothing here catches. The handlers keep no state of their own between
 * requests.
 */
#include "agent/signing_routes.hpp"

#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>
#include <optional>

#include "agent/agent_server.hpp"
#include "agent/errors.hpp"
#include "agent/http/admission.hpp"
#include "agent/http/responses.hpp"
#include "agent/signing/browser_bridge.hpp"
#include "agent/signing/signing_service.hpp"
#include "common/json.hpp"

namespace lumivexora::agent {
namespace {

constexpr const char* kOpenFromCabinet = "Откройте окно связи из кабинета";
constexpr const char* kBadRelayAddress = "Некорректный адрес связи";
constexpr const char* kSigningOnlyFromCabinet = "Подпись доступна только из кабинета OSTRIVEL";
constexpr const char* kUntrustedSigningSite = "Недоверенный сайт для подписи";
constexpr const char* kHostAppOnly = "Действие доступно только из приложения";
constexpr const char* kBadConnectRequest = "Некорректный запрос подключения";
constexpr const char* kBadAccessRequest = "Некорректный запрос доступа";
constexpr const char* kLocalWindowOnly = "Запрос связи доступен только из локального окна агента";
constexpr const char* kBadRelayRequest = "Некорректный запрос связи";
constexpr const char* kBadSigningRequest = "Некорректный запрос настройки подписи";
constexpr const char* kObjectExpected = "Ожидается объект настройки";
constexpr const char* kEnabledRequired = "Укажите состояние автоподписи";

// Host application bodies are an empty object or a single pairingToken, so their limit is far
// below the one shared by signing and relay bodies.
constexpr size_t kHostBodyMax = 1024;
constexpr size_t kSigningBodyMax = 16384;

// A member as text: missing or null is empty, a string is itself, anything else its JSON text
// (which the signing service then refuses as malformed).
std::string member_text(const boost::json::object& body, std::string_view name) {
  const boost::json::value* value = body.if_contains(name);
  if (!value || value->is_null()) return {};
  if (value->is_string()) return std::string(value->get_string());
  // A member of the wrong type, such as true, arrives as the non-empty text "true" and so cannot
  // pass for a missing one.
  return json::to_text(*value);
}

struct RelayAddress {
  std::string origin;
  std::string nonce;
};

// The query as a form: "+" is a blank, empty values are kept, empty segments ("a&&b") are no
// parameters. Exactly origin and nonce, once each; anything else throws InvalidInput.
RelayAddress parse_relay_address(std::string_view query) {
  if (query.empty()) throw InvalidInput(kBadRelayAddress);
  const boost::core::string_view text(query.data(), query.size());
  // Checked first because params_view throws Boost's own exception on a malformed escape; this way
  // "origin=%zz" ends as InvalidInput like other bad addresses.
  if (!boost::urls::parse_query(text)) throw InvalidInput(kBadRelayAddress);
  const boost::urls::params_view params(text, boost::urls::encoding_opts(true));
  std::optional<std::string> origin;
  std::optional<std::string> nonce;
  for (const boost::urls::param& param : params) {
    // The middle of "a&&b" has neither key nor "=" and is skipped; "=x" has a value, so it goes on
    // and is refused as an unknown name.
    if (param.key.empty() && !param.has_value) continue;
    std::optional<std::string>* slot = param.key == "origin"  ? &origin
                                       : param.key == "nonce" ? &nonce
                                                              : nullptr;
    // A null slot is an unknown name, a filled one a repeat. "origin=" fills its slot with empty
    // text, so a second origin after it is still caught.
    if (!slot || slot->has_value()) throw InvalidInput(kBadRelayAddress);
    *slot = param.value;
  }
  if (!origin || !nonce) throw InvalidInput(kBadRelayAddress);
  return {std::move(*origin), std::move(*nonce)};
}

// Signing origin rule: the origin is the signing origin, or (where allowed) absent.
enum class OriginAbsence { allowed, refused };

bool signing_origin_ok(const AgentHandler& handler, OriginAbsence absence) {
  const std::string origin = handler.origin();
  // Empty text counts as absent and is decided by the caller's choice alone, without being
  // compared with the signing origin.
  if (origin.empty()) return absence == OriginAbsence::allowed;
  return origin == handler.server().signing_origin();
}

}  // namespace

// Only "pair" uses `origin`; the other operations ignore it.
boost::json::object signing_control(signing::SigningService& signing, std::string_view operation,
                                    const boost::json::object& body, const std::string& origin) {
  boost::json::object status;
  if (operation == "pair") {
    status = signing.pair(origin, member_text(body, "pairingToken"),
                          member_text(body, "certificateThumbprint"));
  } else if (operation == "settings") {
    // The whole body is passed on, so checking single settings is left to the service.
    status = signing.update_settings(body);
  } else if (operation == "pause") {
    const boost::json::value* enabled = body.if_contains("enabled");
    // Only a JSON boolean will do: 1 or "true" is refused. Both values are valid, so "pause" also
    // switches signing back on.
    if (!enabled || !enabled->is_bool()) throw InvalidInput(kEnabledRequired);
    status = signing.set_enabled(enabled->get_bool(), member_text(body, "certificateThumbprint"));
  } else {
    throw InvalidInput("Некорректная операция связи");
  }
  return boost::json::object{{"ok", true}, {"status", std::move(status)}};
}

http::Response get_browser(AgentHandler& handler) {
  const http::Request& request = handler.request();
  // The window is opened by navigation, which sends no Origin; a script's fetch would.
  if (request.header("Origin")) throw PermissionDenied(kOpenFromCabinet);
  const RelayAddress address = parse_relay_address(request.query());
  // The page brings its own content security policy, so the HTML and that header must come from
  // the same call.
  signing::RelayPage page = handler.server().browser_bridge().page(address.origin, address.nonce);
  // "unsafe-none" keeps the link to a cross-origin opener, which "same-origin" would cut.
  // "no-referrer" keeps this address, with its nonce, out of requests the page makes.
  return http::html_response(std::move(page.html),
                             {{"Content-Security-Policy", page.content_security_policy},
                              {"Cross-Origin-Opener-Policy", "unsafe-none"},
                              {"Referrer-Policy", "no-referrer"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"X-Frame-Options", "DENY"}});
}

http::Response get_signing(AgentHandler& handler) {
  if (!signing_origin_ok(handler, OriginAbsence::allowed)) {
    return handler.refuse(kSigningOnlyFromCabinet);
  }
  signing::SigningService& signing = handler.server().signing();
  // Any path other than status is answered with the certificates, so a further GET route needs its
  // own branch.
  if (handler.request().path() == "/v1/signing/status") {
    return handler.send_json(200, boost::json::object{{"ok", true}, {"status", signing.status()}});
  }
  return handler.send_json(
      200, boost::json::object{{"ok", true}, {"certificates", signing.certificates()}});
}

http::Response post_host_app(AgentHandler& handler) {
  http::Request& request = handler.request();
  if (!http::host_app_allowed(request, handler.server().app_secret())) {
    throw PermissionDenied(kHostAppOnly);
  }
  const boost::json::value body =
      http::read_json_body(request, 1, kHostBodyMax, kBadConnectRequest);
  signing::SigningService& signing = handler.server().signing();
  const std::string_view path = request.path();
  if (path == "/v1/app/resume" || path == "/v1/app/unlock-credentials") {
    // Resume and unlock take exactly {}; an array or an object with any member is refused.
    if (!body.is_object() || !body.get_object().empty()) throw InvalidInput(kBadAccessRequest);
    return handler.send_json(200, path == "/v1/app/resume" ? signing.resume_after_sleep()
                                                           : signing.unlock_credentials());
  }
  // The size check refuses extra members: {"pairingToken":"x","a":1} has size 2 and fails.
  if (!body.is_object() || body.get_object().size() != 1 ||
      !body.get_object().contains("pairingToken")) {
    throw InvalidInput(kBadConnectRequest);
  }
  const std::string token = member_text(body.get_object(), "pairingToken");
  // Every path left over completes the pairing, so a new host application route must be handled
  // before this point.
  return handler.send_json(200, path == "/v1/app/pairing-preview"
                                    ? signing.preview_app_pairing(token)
                                    : signing.complete_app_pairing(token));
}

http::Response post_browser_request(AgentHandler& handler) {
  http::Request& request = handler.request();
  if (!http::local_window_allowed(request, handler.server().server_port())) {
    throw PermissionDenied(kLocalWindowOnly);
  }
  const boost::json::value body =
      http::read_json_body(request, 1, kSigningBodyMax, kBadRelayRequest);
  // A missing header is passed on as empty text, leaving the decision to the bridge.
  const std::string* capability = request.header("X-Ostrivel-Bridge");
  return handler.send_json(
      200, handler.server().browser_bridge().request(capability ? *capability : "", body));
}

http::Response post_signing(AgentHandler& handler) {
  const std::string_view path = handler.request().path();
  // The last path segment names the operation: in "/v1/signing/pair" the last slash is at 11, so
  // the text from 12 on is "pair".
  const std::string_view operation = path.substr(path.rfind('/') + 1);
  // Pairing hands the origin to the service, so it must be present; settings and pause also accept
  // a request without one.
  const OriginAbsence absence =
      operation == "pair" ? OriginAbsence::refused : OriginAbsence::allowed;
  if (!signing_origin_ok(handler, absence)) return handler.refuse(kUntrustedSigningSite);
  const boost::json::value body =
      http::read_json_body(handler.request(), 1, kSigningBodyMax, kBadSigningRequest);
  if (!body.is_object()) throw InvalidInput(kObjectExpected);
  return handler.send_json(200, signing_control(handler.server().signing(), operation,
                                                body.get_object(), handler.origin()));
}

}  // namespace lumivexora::agent
