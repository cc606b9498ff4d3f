/*
 * Builds the JSON health document from the agent's configuration, the platform, the print service
 * and the signing service, and serves it as a 200 answer. The HTTP route and the relay's "health"
 * operation share the builder, so a changed field reaches both.
 */
#include "agent/routes/health.hpp"

#include <boost/json/array.hpp>

#include "agent/agent_config.hpp"
#include "agent/printing/payload_validation.hpp"
#include "agent/printing/print_service.hpp"
#include "agent/signing/signing_service.hpp"
#include "common/ascii.hpp"
#include "common/platform.hpp"

namespace lumivexora::agent {
namespace {

// The static is initialised on the first call, once even when threads race for it.
const std::string& machine_architecture() {
  // Asked once: every health answer reports it.
  static const std::string architecture = platform::machine_architecture();
  return architecture;
}

}  // namespace

boost::json::object health_document(const AgentParts& parts) {
  boost::json::object doc;
  doc["ok"] = true;
  doc["name"] = agent_name();
  doc["version"] = agent_version();
  doc["platform"] = ascii::to_lower(platform_name());
  doc["architecture"] = machine_architecture();
  doc["deviceId"] = parts.print->device_id();
  doc["signing"] = parts.signing->status();
  doc["browserBridgeSupported"] = true;
  boost::json::array formats;
  // A format with an earlier id adds two entries, the earlier one first; otherwise it adds one.
  for (const printing::PrintFormat& format : printing::PRINT_FORMATS) {
    if (!format.earlier_format_id.empty()) formats.emplace_back(format.earlier_format_id);
    formats.emplace_back(format.format_id);
  }
  doc["formats"] = std::move(formats);
  return doc;
}

http::Response get_health(RouteContext& context) {
  return context.send_json(200, health_document(context.parts()));
}

}  // namespace lumivexora::agent
