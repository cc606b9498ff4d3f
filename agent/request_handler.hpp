#pragma once

#include <boost/json/value.hpp>
#include <exception>
#include <string>

#include "agent/http/request.hpp"

namespace lumivexora::agent {

class AgentServer;

// One request's handling: admission, dispatch to the route, and every error turned into an
// answer here. Route functions (print_routes.hpp, status_page.hpp, signing_routes.hpp) take it.
class AgentHandler {
 public:
  AgentHandler(AgentServer& server, http::Request& request) : server_(server), request_(request) {}

  // Never throws except http::ConnectionLost (the client left mid-body).
  http::Response handle();

  AgentServer& server() const { return server_; }
  http::Request& request() const { return request_; }

  // The request's origin without trailing "/"; empty when it has none.
  std::string origin() const;
  // A JSON answer with the CORS headers for this request.
  http::Response send_json(unsigned status, const boost::json::value& payload) const;
  // The error in flight turned into its JSON answer.
  http::Response error(std::exception_ptr error) const;
  // 403 {"ok":false,"error":message}, the form without a code.
  http::Response refuse(const std::string& message) const;

 private:
  http::Response do_get();
  http::Response do_post();
  http::Response do_delete();
  http::Response do_options();

  AgentServer& server_;
  http::Request& request_;
};

}  // namespace lumivexora::agent
