#pragma once

#include <boost/json/object.hpp>

#include "agent/http/request.hpp"
#include "agent/routes/route_context.hpp"

namespace lumivexora::agent {

// The health document: name, version, platform, architecture, device id, the signing status and
// the label formats the agent takes. Reads the signing status under its state lock only.
boost::json::object health_document(const AgentParts& parts);

// GET /v1/health (after site admission).
http::Response get_health(RouteContext& context);

}  // namespace lumivexora::agent
