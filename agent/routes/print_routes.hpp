#pragma once

#include "agent/http/request.hpp"
#include "agent/routes/route_context.hpp"

// The routes through which portal pages print: the printer list, and submit, state and cancel of
// a job. Each is reached after site admission.
namespace lumivexora::agent {

http::Response get_printers(RouteContext& context);
http::Response get_job(RouteContext& context);
http::Response post_job(RouteContext& context);
http::Response delete_job(RouteContext& context);

}  // namespace lumivexora::agent
