#include "agent/agent_server.hpp"

#include "agent/build_config.hpp"
#include "agent/printing/print_service.hpp"
#include "agent/routes/relay_routes.hpp"
#include "agent/routes/route_table.hpp"
#include "agent/signing/relay/browser_bridge.hpp"
#include "agent/signing/signing_service.hpp"
#include "contract/agent_contract.hpp"

namespace lumivexora::agent {

AgentServer::AgentServer(AgentServerOptions options, printing::PrintService& service,
                         std::shared_ptr<signing::SigningService> signing)
    : uploads_(options.upload_budget), signing_(std::move(signing)) {
  parts_.print = &service;
  parts_.uploads = &uploads_;
  parts_.origins = std::move(options.origins);
  parts_.app_secret = std::move(options.app_secret);
  parts_.signing_origin =
      options.signing_origin.empty() ? build::portal_origin : std::move(options.signing_origin);
  if (!signing_) {
    signing::SigningDependencies dependencies;
    dependencies.signing_origin = parts_.signing_origin;
    signing_ = std::make_shared<signing::SigningService>(service.data_dir(), service.device_id(),
                                                         std::move(dependencies));
  }
  parts_.signing = signing_.get();
  browser_bridge_ = std::make_unique<signing::BrowserBridge>(
      std::set<std::string>{parts_.signing_origin},
      signing::RelayEndpoint{contract::path::RELAY_REQUEST, contract::RELAY_CAPABILITY_HEADER},
      [this](const std::string& operation, const boost::json::object& body,
             const std::string& origin) {
        return relay_dispatch(parts_, operation, body, origin);
      });
  parts_.bridge = browser_bridge_.get();
  http_ = std::make_unique<http::Server>(
      options.host, options.port,
      [this](http::Request& request) { return handle_request(parts_, request); },
      "OSTRIVEL-Agent/" + agent_version(), options.limits);
  // Nothing is served before serve_forever, so the routes see the port from the first request.
  parts_.port = http_->port();
  signing_->start();
}

AgentServer::~AgentServer() {
  server_close();
  http_.reset();  // waits for running connections, which use this object
}

void AgentServer::serve_forever(const std::atomic<bool>* stop) {
  http_->serve_forever(stop);
}

void AgentServer::server_close() {
  signing_->stop();
  http_->close();
}

bool AgentServer::finish(std::chrono::milliseconds grace) {
  return http_->finish(grace);
}

}  // namespace lumivexora::agent
