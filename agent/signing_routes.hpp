#pragma once

#include <boost/json/object.hpp>
#include <string>
#include <string_view>

#include "agent/http/request.hpp"
#include "agent/request_handler.hpp"

namespace lumivexora::signing {
class SigningService;
}

// The signing routes of portal pages, the host application's routes and the browser relay's.
namespace lumivexora::agent {

// GET /v1/browser (after site admission).
http::Response get_browser(AgentHandler& handler);
// GET /v1/signing/status and /v1/signing/certificates (after site admission).
http::Response get_signing(AgentHandler& handler);
// POST /v1/app/... (host-application admission inside).
http::Response post_host_app(AgentHandler& handler);
// POST /v1/browser/request (local-window admission inside).
http::Response post_browser_request(AgentHandler& handler);
// POST /v1/signing/pair, /settings, /pause (after site admission).
http::Response post_signing(AgentHandler& handler);

// One signing control operation, "pair", "settings" or "pause", with the body of the route or
// of the relay request; returns {"ok":true,"status":...}. Throws InvalidInput
// "Укажите состояние автоподписи" for a "pause" without a boolean `enabled`, InvalidInput for
// any other operation name, and whatever the signing service throws.
boost::json::object signing_control(signing::SigningService& signing, std::string_view operation,
                                    const boost::json::object& body, const std::string& origin);

}  // namespace lumivexora::agent
