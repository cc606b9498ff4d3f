#include "agent/agent_server.hpp"

#include <sys/utsname.h>

#include <boost/json/array.hpp>

#include "agent/build_config.hpp"
#include "agent/errors.hpp"
#include "agent/printing/print_service.hpp"
#include "agent/request_handler.hpp"
#include "agent/signing/browser_bridge.hpp"
#include "agent/signing/signing_service.hpp"
#include "agent/signing_routes.hpp"
#include "common/ascii.hpp"

namespace lumivexora::agent {
namespace {

const std::string& machine_architecture() {
  static const std::string architecture = [] {
    struct utsname name {};
    return ::uname(&name) == 0 ? ascii::to_lower(name.machine) : std::string();
  }();
  return architecture;
}

}  // namespace

AgentServer::AgentServer(AgentServerOptions options, printing::PrintService& service,
                         std::shared_ptr<signing::SigningService> signing)
    : options_(std::move(options)), service_(service), signing_(std::move(signing)) {
  if (options_.signing_origin.empty()) options_.signing_origin = build::portal_origin;
  if (!signing_) {
    signing::SigningDependencies dependencies;
    dependencies.signing_origin = options_.signing_origin;
    signing_ = std::make_shared<signing::SigningService>(service_.data_dir(), service_.device_id(),
                                                         std::move(dependencies));
  }
  browser_bridge_ = std::make_unique<signing::BrowserBridge>(
      std::set<std::string>{options_.signing_origin},
      [this](const std::string& operation, const boost::json::object& body,
             const std::string& origin) { return browser_request(operation, body, origin); });
  http_ = std::make_unique<http::Server>(
      options_.host, options_.port,
      [this](http::Request& request) { return AgentHandler(*this, request).handle(); },
      "OSTRIVEL-Agent/" + agent_version(), options_.limits);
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

boost::json::object AgentServer::health() const {
  boost::json::object doc;
  doc["ok"] = true;
  doc["name"] = agent_name();
  doc["version"] = agent_version();
  doc["platform"] = ascii::to_lower(platform_name());
  doc["architecture"] = machine_architecture();
  doc["deviceId"] = service_.device_id();
  doc["signing"] = signing_->status();
  doc["browserBridgeSupported"] = true;
  doc["formats"] =
      boost::json::array{"tspl-raster-v1", "tspl-raster-v2", "zpl-raster-v1",   "epl-raster-v1",
                         "dpl-raster-v1",  "cpcl-raster-v1", "escpos-raster-v1"};
  return doc;
}

boost::json::value AgentServer::browser_request(const std::string& operation,
                                                const boost::json::object& body,
                                                const std::string& origin) {
  if (origin != options_.signing_origin) throw PermissionDenied("Недоверенный кабинет для подписи");
  if (operation == "health") return health();
  if (operation == "certificates") {
    return boost::json::object{{"ok", true}, {"certificates", signing_->certificates()}};
  }
  return signing_control(*signing_, operation, body, origin);
}

}  // namespace lumivexora::agent
