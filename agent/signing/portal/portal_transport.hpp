#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "agent/errors.hpp"

// The agent's side of the portal's agent endpoint: the transport seam and the request bodies.
namespace lumivexora::signing {

// The portal could not be reached or did not answer in time (name resolution, connection, TLS,
// time-out). Not a SigningError: callers report it as a connection problem. Its text is for the
// person at the desk (Russian: what failed and what to check); `detail` keeps the transport's
// own words for the log.
struct PortalTransportError : agent::RequestError {
  explicit PortalTransportError(const std::string& message, std::string detail = {})
      : agent::RequestError(message, detail.empty() ? std::string(message) : std::move(detail)) {}
};

// Sends one action to the portal's agent endpoint. Production: PortalClient (libcurl HTTPS).
class PortalTransport {
 public:
  virtual ~PortalTransport() = default;

  // POSTs `request` to origin + "/api/ostrivel-agent", with the device token as bearer when
  // given, and returns the answer object. Fails with SigningError (refused origin, redirect,
  // refusal by the portal, oversized or non-object answer), PortalTransportError, or
  // json::ParseError when the answer is not JSON.
  virtual boost::json::object post(std::string_view origin, const boost::json::object& request,
                                   const std::optional<std::string>& token) = 0;
};

// The platform's transport to `signing_origin`: the libcurl client (PortalClient) where the agent
// signs; on Windows, where background signing is not offered, one whose every request fails with
// SigningError "unsupported_platform".
std::shared_ptr<PortalTransport> make_portal_transport(std::string signing_origin,
                                                       std::string ca_file);

// Fails with SigningError "Этот сервер не разрешён для автоподписи" ("untrusted_server") unless
// `origin` is exactly `signing_origin` and that origin is https.
void require_signing_origin(std::string_view origin, std::string_view signing_origin);

// The text of a request body as the portal's endpoint reads it: ", " and ": " between members
// and items, every non-ASCII character as a \u escape.
std::string request_text(const boost::json::object& request);

// Request bodies of the portal actions, members in the order the portal expects.
boost::json::object claim_request(std::string_view pairing_token, std::string_view device_id,
                                  std::string_view certificate_thumbprint,
                                  std::string_view certificate_registration_number);
boost::json::object pairing_preview_request(std::string_view pairing_token);
boost::json::object pairing_challenge_request(std::string_view pairing_token,
                                              std::string_view device_id);
boost::json::object pairing_complete_request(std::string_view pairing_token,
                                             std::string_view device_id,
                                             std::string_view control_id,
                                             std::string_view signature,
                                             std::string_view certificate_registration_number);

// A settings change carried by "begin_control": the validated settings record and the control
// revision the owner saw.
struct ControlSettingsChange {
  boost::json::object settings;
  std::int64_t expected_revision = 0;
};
boost::json::object begin_control_request(
    bool enabled, std::string_view certificate_thumbprint,
    const std::optional<ControlSettingsChange>& settings_change = std::nullopt);
boost::json::object complete_control_request(std::string_view control_id,
                                             std::string_view signature);
boost::json::object poll_request();
boost::json::object complete_request(std::string_view job_id, std::string_view sha256,
                                     std::string_view signature, std::int64_t control_revision);

}  // namespace lumivexora::signing
