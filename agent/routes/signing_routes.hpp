#pragma once

#include <boost/json/object.hpp>
#include <string>
#include <string_view>

#include "agent/http/request.hpp"
#include "agent/routes/route_context.hpp"

namespace lumivexora::signing {
class SigningService;
}

// The signing routes of portal pages. Each is reached after site admission and applies the
// signing origin rule itself: the origin must be the signing origin, or absent where allowed.
namespace lumivexora::agent {

// GET /v1/signing/status and /v1/signing/certificates.
http::Response get_signing_status(RouteContext& context);
http::Response get_signing_certificates(RouteContext& context);
// POST /v1/signing/pair (an origin is required), /v1/signing/settings and /v1/signing/pause.
http::Response post_signing_pair(RouteContext& context);
http::Response post_signing_settings(RouteContext& context);
http::Response post_signing_pause(RouteContext& context);

// One signing control operation, "pair", "settings" or "pause", with the body of the route or
// of the relay request; returns {"ok":true,"status":...}. Throws InvalidInput
// "Укажите состояние автоподписи" for a "pause" without a boolean `enabled`, InvalidInput for
// any other operation name, and whatever the signing service throws.
boost::json::object signing_control(signing::SigningService& signing, std::string_view operation,
                                    const boost::json::object& body, const std::string& origin);

// A member as text: missing or null is empty, a string is itself, anything else its JSON text
// (which the signing service then refuses as malformed).
std::string member_text(const boost::json::object& body, std::string_view name);

}  // namespace lumivexora::agent
