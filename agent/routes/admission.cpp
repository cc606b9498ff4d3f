/*
 * Decides from the Host and Origin headers, and for the host application also from a secret,
 * whether a request is admitted. The three admission checks all begin with host_is_local and
 * differ in what they accept as origin. They only read the request, so their order does not
 * matter.
 */
#include "agent/routes/admission.hpp"

#include "common/ascii.hpp"
#include "common/crypto.hpp"
#include "contract/agent_contract.hpp"

namespace lumivexora::agent {

std::string request_origin(const http::Request& request) {
  const std::string* origin = request.header("Origin");
  if (!origin) return {};
  std::string_view value = *origin;
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  return std::string(value);
}

bool host_is_local(const http::Request& request) {
  const std::string* host = request.header("Host");
  if (!host) return false;
  std::string_view value = *host;
  std::string_view name;
  // "[::1]:8080" has its bracket at index 4, which leaves "::1"; cutting at the first ":" would
  // leave only "[".
  if (value.starts_with("[")) {
    const size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    name = value.substr(1, close - 1);
  } else {
    name = value.substr(0, value.find(':'));
  }
  const std::string lower = ascii::to_lower(name);
  // Compared whole: a foreign name that resolves to the loopback address still arrives under its
  // own name and is not local.
  return lower == "localhost" || lower == "127.0.0.1" || lower == "::1";
}

bool site_allowed(const http::Request& request, const std::set<std::string>& origins) {
  if (!host_is_local(request)) return false;
  const std::string origin = request_origin(request);
  return origin.empty() || origins.contains(origin);
}

std::vector<std::pair<std::string, std::string>> cors_headers(
    const http::Request& request, const std::set<std::string>& origins) {
  const std::string origin = request_origin(request);
  if (origin.empty() || !origins.contains(origin)) return {};
  // The single matching origin is sent back, not the whole set, so Vary tells caches that the
  // answer depends on it.
  return {{"Access-Control-Allow-Origin", origin},
          {"Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS"},
          {"Access-Control-Allow-Headers", "Content-Type"},
          {"Access-Control-Allow-Private-Network", "true"},
          {"Vary", "Origin"}};
}

bool host_app_allowed(const http::Request& request, const std::string& app_secret) {
  // An empty secret is refused before the comparison, because a missing header is compared as an
  // empty string and would equal it.
  if (!host_is_local(request) || !request_origin(request).empty() || app_secret.empty()) {
    return false;
  }
  const std::string* given = request.header(contract::APP_SECRET_HEADER);
  return crypto::constant_time_equal(given ? *given : std::string(), app_secret);
}

bool local_window_allowed(const http::Request& request, std::uint16_t server_port) {
  if (!host_is_local(request)) return false;
  const std::string origin = request_origin(request);
  // A page opened under "localhost" has a different origin and is refused, although its Host is
  // local.
  return origin.empty() || origin == "http://127.0.0.1:" + std::to_string(server_port);
}

}  // namespace lumivexora::agent
