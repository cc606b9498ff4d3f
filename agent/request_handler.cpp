/*
 * Takes one HTTP request from method to route and returns the response. handle() picks the
 * method's function, which applies the site check and compares the path; the route functions
 * receive this handler itself and can answer through send_json, error and refuse. Those helpers
 * pass on the request and the server's allowed origins, so the response builders can add the
 * matching CORS headers. A route or lookup that throws ends in the handlers of handle(), where the
 * exception becomes an answer.
 */
#include "agent/request_handler.hpp"

#include "agent/agent_server.hpp"
#include "agent/errors.hpp"
#include "agent/http/admission.hpp"
#include "agent/http/responses.hpp"
#include "agent/print_routes.hpp"
#include "agent/signing_routes.hpp"
#include "agent/status_page.hpp"

namespace lumivexora::agent {
namespace {

constexpr const char* kUntrustedSite = "Недоверенный сайт";
constexpr const char* kNoRoute = "Адрес не найден";

bool is_host_only_path(std::string_view path) {
  return path == "/v1/app/resume" || path == "/v1/app/unlock-credentials" ||
         path == "/v1/app/pairing-preview" || path == "/v1/app/pairing-confirm";
}

bool is_signing_post_path(std::string_view path) {
  return path == "/v1/signing/pair" || path == "/v1/signing/settings" ||
         path == "/v1/signing/pause";
}

}  // namespace

std::string AgentHandler::origin() const {
  return http::request_origin(request_);
}

http::Response AgentHandler::send_json(unsigned status, const boost::json::value& payload) const {
  return http::json_response(status, payload, request_, server_.origins());
}

http::Response AgentHandler::error(std::exception_ptr error) const {
  return http::error_response(error, request_, server_.origins());
}

http::Response AgentHandler::refuse(const std::string& message) const {
  return http::refusal_without_code(message, request_, server_.origins());
}

http::Response AgentHandler::handle() {
  try {
    const std::string& method = request_.method;
    if (method == "GET") return do_get();
    if (method == "POST") return do_post();
    if (method == "DELETE") return do_delete();
    // There is no test for this last case, so a method other than the three above is answered as a
    // preflight request too.
    return do_options();
  } catch (const http::ConnectionLost&) {
    throw;
  } catch (...) {
    return error(std::current_exception());
  }
}

http::Response AgentHandler::do_get() {
  // A refused site gets a returned answer without a code; an unknown path is thrown and gets one
  // with a code from error().
  if (!http::site_allowed(request_, server_.origins())) return refuse(kUntrustedSite);
  const std::string_view path = request_.path();
  if (path == "/v1/browser") return get_browser(*this);
  if (path == "/v1/health") return send_json(200, server_.health());
  if (path == "/v1/signing/status" || path == "/v1/signing/certificates") {
    return get_signing(*this);
  }
  if (path == "/v1/printers") return get_printers(*this);
  if (path.starts_with("/v1/jobs/")) return get_job(*this);
  if (path == "/" || path == "/status") return send_status_page(*this);
  throw NotFoundError(kNoRoute);
}

http::Response AgentHandler::do_post() {
  const std::string_view path = request_.path();
  // This path and the browser request below are matched before the site check, so site_allowed is
  // not applied to them here; moving the check up would change who reaches these routes.
  if (is_host_only_path(path)) return post_host_app(*this);
  if (path == "/v1/browser/request") return post_browser_request(*this);
  if (!http::site_allowed(request_, server_.origins())) return refuse(kUntrustedSite);
  if (is_signing_post_path(path)) return post_signing(*this);
  if (path.starts_with("/v1/jobs/")) return post_job(*this);
  throw NotFoundError(kNoRoute);
}

http::Response AgentHandler::do_delete() {
  if (!http::site_allowed(request_, server_.origins())) return refuse(kUntrustedSite);
  if (request_.path().starts_with("/v1/jobs/")) return delete_job(*this);
  throw NotFoundError(kNoRoute);
}

http::Response AgentHandler::do_options() {
  if (!http::site_allowed(request_, server_.origins())) return refuse(kUntrustedSite);
  // Built by hand because send_json would add a body, which a 204 response must not have.
  http::Response response;
  response.status = 204;
  response.headers = http::cors_headers(request_, server_.origins());
  response.headers.emplace_back("Content-Length", "0");
  return response;
}

}  // namespace lumivexora::agent
