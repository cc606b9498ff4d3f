#pragma once

#include "agent/http/request.hpp"
#include "agent/routes/route_context.hpp"

namespace lumivexora::agent {

// GET / and GET /status (after site admission): the Russian page that says the agent works, with
// its version, device id, signing state and printers.
http::Response get_status_page(RouteContext& context);

}  // namespace lumivexora::agent
