#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <set>
#include <string>

#include "agent/http/request.hpp"

namespace lumivexora::printing {
class PrintService;
}
namespace lumivexora::signing {
class SigningService;
class BrowserBridge;
}  // namespace lumivexora::signing

namespace lumivexora::agent {

class UploadBudget;

// The agent's parts that routes reach. The composition root fills them once, before serving;
// afterwards routes only read them.
struct AgentParts {
  printing::PrintService* print = nullptr;
  signing::SigningService* signing = nullptr;
  signing::BrowserBridge* bridge = nullptr;
  UploadBudget* uploads = nullptr;  // bytes the bodies being read may announce together
  std::set<std::string> origins;    // browser origins allowed to call the agent
  std::string signing_origin;       // the one origin allowed to use signing (the portal)
  std::string app_secret;           // the host application's secret; empty closes host-only routes
  std::uint16_t port = 0;           // the port the server listens on
};

// One request on its way through its route.
class RouteContext {
 public:
  RouteContext(const AgentParts& parts, http::Request& request)
      : parts_(parts), request_(request) {}

  const AgentParts& parts() const { return parts_; }
  http::Request& request() const { return request_; }
  printing::PrintService& print() const { return *parts_.print; }
  signing::SigningService& signing() const { return *parts_.signing; }
  signing::BrowserBridge& bridge() const { return *parts_.bridge; }
  UploadBudget& uploads() const { return *parts_.uploads; }

  // The request's origin without trailing "/"; empty when it has none.
  std::string origin() const;
  // A JSON answer with the CORS headers for this request.
  http::Response send_json(unsigned status, const boost::json::value& payload) const;
  // 403 {"ok":false,"error":message}, the form without a code.
  http::Response refuse(const std::string& message) const;

 private:
  const AgentParts& parts_;
  http::Request& request_;
};

// A route's handler: a parsed request and the agent's parts in, the answer out. Errors it throws
// are answered by the route table.
using RouteHandler = http::Response (*)(RouteContext& context);

}  // namespace lumivexora::agent
