#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "agent/http/request.hpp"
#include "agent/routes/route_context.hpp"

// The browser relay's two routes: its page, opened by a portal window, and the requests that
// page forwards from the portal.
namespace lumivexora::agent {

// GET /v1/browser?origin=...&nonce=... (after site admission; only without an Origin header).
http::Response get_relay_page(RouteContext& context);
// POST /v1/browser/request (after local-window admission).
http::Response post_relay_request(RouteContext& context);

// The relay's dispatch: one of "health", "certificates", "pair", "settings", "pause" for the
// origin that opened the relay window. Throws PermissionDenied for an origin other than the
// signing origin, InvalidInput for a "pause" without a boolean `enabled` (or an unknown
// operation), and whatever the signing service throws.
boost::json::value relay_dispatch(const AgentParts& parts, const std::string& operation,
                                  const boost::json::object& body, const std::string& origin);

}  // namespace lumivexora::agent
