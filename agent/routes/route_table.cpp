/*
 * Holds the table of routes and takes each request through it: preflight, route lookup, admission,
 * handler. A failed site check returns its refusal directly, while the other refusals are thrown.
 * The outer function turns what is thrown into an error answer, except a lost connection, which it
 * passes to its caller.
 */
#include "agent/routes/route_table.hpp"

#include <iterator>

#include "agent/errors.hpp"
#include "agent/routes/admission.hpp"
#include "agent/routes/answers.hpp"
#include "agent/routes/health.hpp"
#include "agent/routes/host_routes.hpp"
#include "agent/routes/print_routes.hpp"
#include "agent/routes/relay_routes.hpp"
#include "agent/routes/signing_routes.hpp"
#include "agent/routes/status_page.hpp"
#include "contract/agent_contract.hpp"

namespace lumivexora::agent {
namespace {

constexpr const char* kUntrustedSite = "Недоверенный сайт";
constexpr const char* kNoRoute = "Адрес не найден";
constexpr const char* kHostAppOnly = "Действие доступно только из приложения";
constexpr const char* kLocalWindowOnly = "Запрос связи доступен только из локального окна агента";

using enum Admission;
using enum PathMatch;

namespace path = contract::path;

// The first match wins, so a new prefix route must stand after any exact route of the same method
// whose path it covers. The admission column is the only place that decides which check dispatch
// applies to a route.
constexpr Route ROUTES[] = {
    // Portal pages and the host application.
    {"GET", path::RELAY_PAGE, exact, site, get_relay_page},
    {"GET", path::HEALTH, exact, site, get_health},
    {"GET", path::SIGNING_STATUS, exact, site, get_signing_status},
    {"GET", path::SIGNING_CERTIFICATES, exact, site, get_signing_certificates},
    {"GET", path::PRINTERS, exact, site, get_printers},
    {"GET", path::JOBS_PREFIX, prefix, site, get_job},
    {"GET", "/", exact, site, get_status_page},
    {"GET", "/status", exact, site, get_status_page},
    // The host application only.
    {"POST", path::APP_RESUME, exact, host_app, post_resume},
    {"POST", path::APP_UNLOCK_CREDENTIALS, exact, host_app, post_unlock_credentials},
    {"POST", path::APP_PAIRING_PREVIEW, exact, host_app, post_pairing_preview},
    {"POST", path::APP_PAIRING_CONFIRM, exact, host_app, post_pairing_confirm},
    // The agent's own relay window.
    {"POST", path::RELAY_REQUEST, exact, local_window, post_relay_request},
    // Portal pages.
    {"POST", path::SIGNING_PAIR, exact, site, post_signing_pair},
    {"POST", path::SIGNING_SETTINGS, exact, site, post_signing_settings},
    {"POST", path::SIGNING_PAUSE, exact, site, post_signing_pause},
    {"POST", path::JOBS_PREFIX, prefix, site, post_job},
    {"DELETE", path::JOBS_PREFIX, prefix, site, delete_job},
};

const Route* find_route(std::string_view method, std::string_view path) {
  for (const Route& route : ROUTES) {
    if (route.method != method) continue;
    // A prefix route also matches the bare prefix with nothing after it, so its handler must cope
    // with an empty remainder.
    if (route.match == exact ? path == route.path : path.starts_with(route.path)) return &route;
  }
  // The method is part of the match: POST to "/status" finds no route and becomes a 404, not a
  // 405.
  return nullptr;
}

// Any path answers a preflight the same way.
http::Response preflight(const RouteContext& context) {
  // Decided without looking up the path, so an allowed site gets 204 even for a path that has no
  // route.
  if (!site_allowed(context.request(), context.parts().origins)) {
    return context.refuse(kUntrustedSite);
  }
  http::Response response;
  response.status = 204;
  response.headers = cors_headers(context.request(), context.parts().origins);
  response.headers.emplace_back("Content-Length", "0");
  return response;
}

http::Response dispatch(RouteContext& context) {
  const http::Request& request = context.request();
  if (request.method == "OPTIONS") return preflight(context);
  const Route* route = find_route(request.method, request.path());
  // Unknown paths go through the site check too, so a foreign site gets the same 403 for them as
  // for site routes and cannot tell which exist. Host application and local window routes skip it
  // and rely on their own checks below.
  if ((!route || route->admission == site) && !site_allowed(request, context.parts().origins)) {
    return context.refuse(kUntrustedSite);
  }
  // Must precede the checks below, which dereference the route.
  if (!route) throw NotFoundError(kNoRoute);
  if (route->admission == host_app && !host_app_allowed(request, context.parts().app_secret)) {
    throw PermissionDenied(kHostAppOnly);
  }
  if (route->admission == local_window && !local_window_allowed(request, context.parts().port)) {
    throw PermissionDenied(kLocalWindowOnly);
  }
  return route->handler(context);
}

}  // namespace

// The span points at the constant table, so it stays valid for the whole run of the program.
std::span<const Route> route_table() {
  return ROUTES;
}

http::Response handle_request(const AgentParts& parts, http::Request& request) {
  RouteContext context(parts, request);
  try {
    return dispatch(context);
  } catch (const http::ConnectionLost&) {
    // This clause has to come before the catch-all, which would otherwise build an answer for a
    // client that is gone.
    throw;
  } catch (...) {
    return error_response(std::current_exception(), request, parts.origins);
  }
}

}  // namespace lumivexora::agent
