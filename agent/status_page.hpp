#pragma once

#include "agent/http/request.hpp"
#include "agent/request_handler.hpp"

namespace lumivexora::agent {

// GET / and GET /status: the Russian page that says the agent works, with its printers.
http::Response send_status_page(AgentHandler& handler);

}  // namespace lumivexora::agent
