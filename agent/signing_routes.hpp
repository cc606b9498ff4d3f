#pragma once

#include "agent/http/request.hpp"
#include "agent/request_handler.hpp"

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

}  // namespace lumivexora::agent
