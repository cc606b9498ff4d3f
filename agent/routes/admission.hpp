#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/http/request.hpp"

// Who may call the agent: the loopback Host rule, browser origins, the host application's secret
// and the relay window's own origin; and the CORS headers an admitted origin gets.
namespace lumivexora::agent {

// The Origin header with trailing "/" removed; empty when missing or empty (no origin).
std::string request_origin(const http::Request& request);

// The Host header names the loopback interface: "localhost", "127.0.0.1" or "::1" (letter case
// ignored; "[...]" for IPv6 literals, a ":port" after it). A missing Host is not local.
bool host_is_local(const http::Request& request);

// Site admission: local, and no origin or an allowed one.
bool site_allowed(const http::Request& request, const std::set<std::string>& origins);

// The five CORS headers for an allowed origin, in their order; none otherwise.
std::vector<std::pair<std::string, std::string>> cors_headers(const http::Request& request,
                                                              const std::set<std::string>& origins);

// Host-application admission: local, no origin, a non-empty secret and an equal
// "X-Ostrivel-App" header (compared in constant time).
bool host_app_allowed(const http::Request& request, const std::string& app_secret);

// Local-window admission: local, and no origin or exactly "http://127.0.0.1:<port>".
bool local_window_allowed(const http::Request& request, std::uint16_t server_port);

}  // namespace lumivexora::agent
