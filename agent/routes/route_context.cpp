/*
 * Fills in the request and the agent's allowed origins for the shared answer helpers, so that a
 * handler gives only a status and payload, or a message.
 */
#include "agent/routes/route_context.hpp"

#include "agent/routes/admission.hpp"
#include "agent/routes/answers.hpp"

namespace lumivexora::agent {

std::string RouteContext::origin() const {
  return request_origin(request_);
}

http::Response RouteContext::send_json(unsigned status, const boost::json::value& payload) const {
  return json_response(status, payload, request_, parts_.origins);
}

http::Response RouteContext::refuse(const std::string& message) const {
  return refusal_without_code(message, request_, parts_.origins);
}

}  // namespace lumivexora::agent
