#pragma once

#include "agent/http/request.hpp"
#include "agent/request_handler.hpp"

// The routes through which portal pages print: printers, and submit, state and cancel of a job.
// Each is reached after site admission; errors propagate to AgentHandler.
namespace lumivexora::agent {

http::Response get_printers(AgentHandler& handler);
http::Response get_job(AgentHandler& handler);
http::Response post_job(AgentHandler& handler);
http::Response delete_job(AgentHandler& handler);

}  // namespace lumivexora::agent
