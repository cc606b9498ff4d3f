#pragma once

#include <atomic>
#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "agent/agent_config.hpp"
#include "agent/http/server.hpp"

namespace lumivexora::printing {
class PrintService;
}
namespace lumivexora::signing {
class SigningService;
class BrowserBridge;
}  // namespace lumivexora::signing

namespace lumivexora::agent {

struct AgentServerOptions {
  std::string host = DEFAULT_HOST;
  std::uint16_t port = DEFAULT_PORT;
  std::set<std::string> origins = default_allowed_origins();
  // The host application's secret; empty closes every host-only route.
  std::string app_secret;
  // The one browser origin allowed to use signing (the portal).
  std::string signing_origin;
  http::ServerLimits limits;
};

// The agent's HTTP server: admission, routes and the services behind them.
class AgentServer {
 public:
  // Creates the signing service when none is given, binds and listens, then starts the signing
  // loop; a bind failure throws std::system_error with the loop not started.
  AgentServer(AgentServerOptions options, printing::PrintService& service,
              std::shared_ptr<signing::SigningService> signing = nullptr);
  ~AgentServer();

  // Serves until server_close() or *stop; wakes every 0.5 s to look.
  void serve_forever(const std::atomic<bool>* stop = nullptr);
  // Tells the signing loop to stop (without waiting for it), then closes the listening socket.
  void server_close();

  // The health document.
  boost::json::object health() const;

  // The browser relay's dispatch: one of "health", "certificates", "pair", "settings", "pause"
  // for the origin that opened the relay window. Throws PermissionDenied for an origin other
  // than the signing origin, InvalidInput for a "pause" without a boolean `enabled` (or an
  // unknown operation), and whatever the signing service throws.
  boost::json::value browser_request(const std::string& operation, const boost::json::object& body,
                                     const std::string& origin);

  printing::PrintService& service() const { return service_; }
  signing::SigningService& signing() const { return *signing_; }
  signing::BrowserBridge& browser_bridge() const { return *browser_bridge_; }
  const std::set<std::string>& origins() const { return options_.origins; }
  const std::string& app_secret() const { return options_.app_secret; }
  const std::string& signing_origin() const { return options_.signing_origin; }
  std::uint16_t server_port() const { return http_->port(); }

 private:
  AgentServerOptions options_;
  printing::PrintService& service_;
  std::shared_ptr<signing::SigningService> signing_;
  std::unique_ptr<signing::BrowserBridge> browser_bridge_;
  std::unique_ptr<http::Server> http_;
};

}  // namespace lumivexora::agent
