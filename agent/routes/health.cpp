/*
 * Gathers facts about the running agent into one JSON object, which is both the whole answer of
 * the health route and, through relay_dispatch, the relay's answer to its "health" operation. The
 * device id and the signing status are asked from their services for each document, while the
 * architecture is kept after the first call.
 */
#include "agent/routes/health.hpp"

#include <boost/json/array.hpp>

#include "agent/agent_config.hpp"
#include "agent/printing/print_service.hpp"
#include "agent/signing/signing_service.hpp"
#include "common/ascii.hpp"
#include "common/platform.hpp"

namespace lumivexora::agent {
namespace {

const std::string& machine_architecture() {
  // Asked once: every health answer reports it.
  static const std::string architecture = platform::machine_architecture();
  return architecture;
}

}  // namespace

boost::json::object health_document(const AgentParts& parts) {
  boost::json::object doc;
  // Constant: a document that could not be built leaves as an exception instead of as "ok": false.
  doc["ok"] = true;
  doc["name"] = agent_name();
  doc["version"] = agent_version();
  doc["platform"] = ascii::to_lower(platform_name());
  doc["architecture"] = machine_architecture();
  doc["deviceId"] = parts.print->device_id();
  doc["signing"] = parts.signing->status();
  doc["browserBridgeSupported"] = true;
  doc["formats"] =
      boost::json::array{"tspl-raster-v1", "tspl-raster-v2", "zpl-raster-v1",   "epl-raster-v1",
                         "dpl-raster-v1",  "cpcl-raster-v1", "escpos-raster-v1"};
  return doc;
}

http::Response get_health(RouteContext& context) {
  return context.send_json(200, health_document(context.parts()));
}

}  // namespace lumivexora::agent
