#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "agent/agent_config.hpp"
#include "agent/http/server.hpp"
#include "agent/routes/route_context.hpp"
#include "agent/routes/upload_budget.hpp"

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
  // Bytes that print-job bodies being read may announce together: several of the largest jobs.
  std::uint64_t upload_budget = std::uint64_t{1} << 30;
};

// The composition root: the signing service, the browser relay, the route table and the HTTP
// server put together over the print service.
class AgentServer {
 public:
  // Creates the signing service when none is given, binds and listens, then starts the signing
  // loop; a bind failure throws std::system_error with the loop not started.
  AgentServer(AgentServerOptions options, printing::PrintService& service,
              std::shared_ptr<signing::SigningService> signing = nullptr);
  ~AgentServer();
  AgentServer(const AgentServer&) = delete;
  AgentServer& operator=(const AgentServer&) = delete;

  // Serves until server_close() or *stop; wakes every 0.5 s to look at *stop.
  void serve_forever(const std::atomic<bool>* stop = nullptr);
  // Tells the signing loop to stop (without waiting for it), then closes the listening socket.
  void server_close();
  // After server_close: drops the connections still waiting for their request head and waits
  // up to `grace` for the requests being answered. True when none is left.
  bool finish(std::chrono::milliseconds grace);

  std::uint16_t server_port() const { return parts_.port; }
  // What the routes reach.
  const AgentParts& parts() const { return parts_; }

 private:
  AgentParts parts_;
  UploadBudget uploads_;
  std::shared_ptr<signing::SigningService> signing_;
  std::unique_ptr<signing::BrowserBridge> browser_bridge_;
  std::unique_ptr<http::Server> http_;
};

}  // namespace lumivexora::agent
