/*
 * Serves the relay window's page and the requests that the window posts back, and maps relay
 * operations onto the agent's services. The page route checks the query's shape and hands origin
 * and nonce to the bridge; the request route hands it a capability and a JSON body. The dispatch
 * function compares the origin with the signing origin before it runs any operation.
 */
#include "agent/routes/relay_routes.hpp"

#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>
#include <optional>

#include "agent/errors.hpp"
#include "agent/routes/answers.hpp"
#include "agent/routes/health.hpp"
#include "agent/routes/signing_routes.hpp"
#include "agent/signing/relay/browser_bridge.hpp"
#include "agent/signing/signing_service.hpp"
#include "contract/agent_contract.hpp"

namespace lumivexora::agent {
namespace {

constexpr const char* kOpenFromCabinet = "Откройте окно связи из кабинета";
constexpr const char* kBadRelayAddress = "Некорректный адрес связи";
constexpr const char* kBadRelayRequest = "Некорректный запрос связи";
constexpr const char* kUntrustedCabinet = "Недоверенный кабинет для подписи";

constexpr size_t kRelayBodyMax = 16384;

struct RelayAddress {
  std::string origin;
  std::string nonce;
};

// The query as a form: "+" is a blank, empty values are kept, empty segments ("a&&b") are no
// parameters. Exactly origin and nonce, once each; anything else throws InvalidInput.
RelayAddress parse_relay_address(std::string_view query) {
  if (query.empty()) throw InvalidInput(kBadRelayAddress);
  const boost::core::string_view text(query.data(), query.size());
  // Checked before the view is built, because constructing params_view from a malformed query
  // throws Boost's own error, which would not be answered as invalid input.
  if (!boost::urls::parse_query(text)) throw InvalidInput(kBadRelayAddress);
  // The true argument turns on space_as_plus, so "origin=a+b" is read as "a b".
  const boost::urls::params_view params(text, boost::urls::encoding_opts(true));
  std::optional<std::string> origin;
  std::optional<std::string> nonce;
  for (const boost::urls::param& param : params) {
    // Only a segment with neither name nor "=" is skipped; a lone "=" has a value, reaches the
    // lookup with an empty name and is refused.
    if (param.key.empty() && !param.has_value) continue;
    std::optional<std::string>* slot = param.key == "origin"  ? &origin
                                       : param.key == "nonce" ? &nonce
                                                              : nullptr;
    // An unknown name and a repeated one are refused alike. "origin=a&&nonce=" passes with an
    // empty nonce, while "origin=a&origin=a&nonce=n" fails at the second origin, because a filled
    // slot is never overwritten.
    if (!slot || slot->has_value()) throw InvalidInput(kBadRelayAddress);
    *slot = param.value;
  }
  if (!origin || !nonce) throw InvalidInput(kBadRelayAddress);
  return {std::move(*origin), std::move(*nonce)};
}

}  // namespace

http::Response get_relay_page(RouteContext& context) {
  const http::Request& request = context.request();
  // The window is opened by navigation, which sends no Origin; a script's fetch would.
  if (request.header("Origin")) throw PermissionDenied(kOpenFromCabinet);
  const RelayAddress address = parse_relay_address(request.query());
  signing::RelayPage page = context.bridge().page(address.origin, address.nonce);
  return html_response(std::move(page.html),
                       {{"Content-Security-Policy", page.content_security_policy},
                        {"Cross-Origin-Opener-Policy", "unsafe-none"},
                        {"Referrer-Policy", "no-referrer"},
                        {"X-Content-Type-Options", "nosniff"},
                        {"X-Frame-Options", "DENY"}});
}

http::Response post_relay_request(RouteContext& context) {
  http::Request& request = context.request();
  const boost::json::value body = read_json_body(request, 1, kRelayBodyMax, kBadRelayRequest);
  // A missing header is passed on as an empty capability, so the decision about it is left to the
  // bridge. The body has been read and parsed by then, so a malformed body is reported first.
  const std::string* capability = request.header(contract::RELAY_CAPABILITY_HEADER);
  return context.send_json(200, context.bridge().request(capability ? *capability : "", body));
}

boost::json::value relay_dispatch(const AgentParts& parts, const std::string& operation,
                                  const boost::json::object& body, const std::string& origin) {
  // Stands ahead of every operation, "health" included, so a foreign origin learns nothing, not
  // even whether an operation name exists.
  if (origin != parts.signing_origin) throw PermissionDenied(kUntrustedCabinet);
  if (operation == "health") return health_document(parts);
  if (operation == "certificates") {
    return boost::json::object{{"ok", true}, {"certificates", parts.signing->certificates()}};
  }
  // Every remaining name ends up here, unknown ones too; signing_control refuses those it does not
  // know.
  return signing_control(*parts.signing, operation, body, origin);
}

}  // namespace lumivexora::agent
