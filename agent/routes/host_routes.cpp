/*
 * Checks the small JSON bodies of the host application's four POST routes and hands the work to
 * the signing service, whose result is sent back unwrapped with status 200. Each handler reads the
 * body, then checks its exact shape, and only then calls the service, so a malformed request
 * changes nothing there.
 */
#include "agent/routes/host_routes.hpp"

#include <string>

#include "agent/errors.hpp"
#include "agent/routes/answers.hpp"
#include "agent/routes/signing_routes.hpp"
#include "agent/signing/signing_service.hpp"

namespace lumivexora::agent {
namespace {

constexpr const char* kBadConnectRequest = "Некорректный запрос подключения";
constexpr const char* kBadAccessRequest = "Некорректный запрос доступа";

constexpr size_t kHostBodyMax = 1024;

// A body that read_json_body rejects gets the connect text on all four routes; kBadAccessRequest
// is kept for a parsed body of the wrong shape in resume and unlock-credentials.
boost::json::value host_body(RouteContext& context) {
  return read_json_body(context.request(), 1, kHostBodyMax, kBadConnectRequest);
}

// The body of resume and unlock-credentials: exactly an empty object.
void require_empty_object(const boost::json::value& body) {
  if (!body.is_object() || !body.get_object().empty()) throw InvalidInput(kBadAccessRequest);
}

// The body of the pairing routes: exactly {"pairingToken": ...}; the token as text.
std::string pairing_token_of(const boost::json::value& body) {
  // Size one together with the name rules out extra members: {"pairingToken": "a", "x": 1} has
  // size two and is refused.
  if (!body.is_object() || body.get_object().size() != 1 ||
      !body.get_object().contains("pairingToken")) {
    throw InvalidInput(kBadConnectRequest);
  }
  return member_text(body.get_object(), "pairingToken");
}

}  // namespace

http::Response post_resume(RouteContext& context) {
  require_empty_object(host_body(context));
  return context.send_json(200, context.signing().resume_after_sleep());
}

http::Response post_unlock_credentials(RouteContext& context) {
  require_empty_object(host_body(context));
  return context.send_json(200, context.signing().unlock_credentials());
}

http::Response post_pairing_preview(RouteContext& context) {
  const std::string token = pairing_token_of(host_body(context));
  return context.send_json(200, context.signing().preview_app_pairing(token));
}

http::Response post_pairing_confirm(RouteContext& context) {
  const std::string token = pairing_token_of(host_body(context));
  return context.send_json(200, context.signing().complete_app_pairing(token));
}

}  // namespace lumivexora::agent
