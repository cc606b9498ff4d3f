#pragma once

#include <span>
#include <string_view>

#include "agent/http/request.hpp"
#include "agent/routes/route_context.hpp"

// The agent's one route table and the dispatch through it.
namespace lumivexora::agent {

// Who may call a route. Site: a page of an allowed origin, or no origin at all; a refusal is
// answered 403 without a code. Host app: the host application with its secret. Local window:
// the agent's own relay page. The last two refuse with a permission error.
enum class Admission { site, host_app, local_window };

enum class PathMatch { exact, prefix };

struct Route {
  std::string_view method;
  std::string_view path;
  PathMatch match;
  Admission admission;
  RouteHandler handler;
};

// Every route, in the order requests are matched.
std::span<const Route> route_table();

// Answers one request: OPTIONS preflights for any path; otherwise the first matching route after
// its admission rule, and a path no route serves 404 (after site admission). Every error becomes
// its answer here. Throws only http::ConnectionLost (the client left mid-body).
http::Response handle_request(const AgentParts& parts, http::Request& request);

}  // namespace lumivexora::agent
