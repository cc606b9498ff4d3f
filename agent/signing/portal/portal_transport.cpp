#include "agent/signing/portal/portal_transport.hpp"

#include "agent/signing/signing_error.hpp"
#include "common/json.hpp"

namespace lumivexora::signing {

std::string request_text(const boost::json::object& request) {
  static constexpr json::Layout kPortalLayout{", ", ": ", true};
  return json::to_text(request, kPortalLayout);
}

// Nothing is normalised, so a trailing slash or a different letter case is enough for a refusal.
// The https test also covers a configured origin that is itself not https: two equal http origins
// still fail.
void require_signing_origin(std::string_view origin, std::string_view signing_origin) {
  // Exact text match: the one portal origin is the only peer that may see a device token.
  if (origin != signing_origin || !origin.starts_with("https://")) {
    throw SigningError("Этот сервер не разрешён для автоподписи", SigningCode::untrusted_server);
  }
}

// The views are copied into the object, so the caller's strings need not outlive the call.
boost::json::object claim_request(std::string_view pairing_token, std::string_view device_id,
                                  std::string_view certificate_thumbprint,
                                  std::string_view certificate_registration_number) {
  boost::json::object request;
  request["action"] = "claim";
  request["pairingToken"] = pairing_token;
  request["deviceId"] = device_id;
  request["certificateThumbprint"] = certificate_thumbprint;
  request["certificateRegistrationNumber"] = certificate_registration_number;
  return request;
}

// Names no device, unlike the challenge and completion requests.
boost::json::object pairing_preview_request(std::string_view pairing_token) {
  boost::json::object request;
  request["action"] = "pairing_preview";
  request["pairingToken"] = pairing_token;
  return request;
}

boost::json::object pairing_challenge_request(std::string_view pairing_token,
                                              std::string_view device_id) {
  boost::json::object request;
  request["action"] = "pairing_challenge";
  request["pairingToken"] = pairing_token;
  request["deviceId"] = device_id;
  return request;
}

// Carries the registration number but, unlike claim_request, not the thumbprint.
boost::json::object pairing_complete_request(std::string_view pairing_token,
                                             std::string_view device_id,
                                             std::string_view control_id,
                                             std::string_view signature,
                                             std::string_view certificate_registration_number) {
  boost::json::object request;
  request["action"] = "pairing_complete";
  request["pairingToken"] = pairing_token;
  request["deviceId"] = device_id;
  request["controlId"] = control_id;
  request["signature"] = signature;
  request["certificateRegistrationNumber"] = certificate_registration_number;
  return request;
}

boost::json::object begin_control_request(
    bool enabled, std::string_view certificate_thumbprint,
    const std::optional<ControlSettingsChange>& settings_change) {
  boost::json::object request;
  request["action"] = "begin_control";
  request["enabled"] = enabled;
  request["certificateThumbprint"] = certificate_thumbprint;
  // Both members are sent together or not at all: a plain on/off switch has three members, one
  // with a settings change has five.
  if (settings_change) {
    request["settings"] = settings_change->settings;
    request["expectedRevision"] = settings_change->expected_revision;
  }
  return request;
}

boost::json::object complete_control_request(std::string_view control_id,
                                             std::string_view signature) {
  boost::json::object request;
  request["action"] = "complete_control";
  request["controlId"] = control_id;
  request["signature"] = signature;
  return request;
}

// The body identifies nobody; a device token travels separately, as the token argument of post().
boost::json::object poll_request() {
  boost::json::object request;
  request["action"] = "poll";
  return request;
}

// PortalClient compares the action text with "complete" to map a 400 to invalid_job, so renaming
// it here would silently change that error code. "complete_control" and "pairing_complete" do not
// match and get server_error.
boost::json::object complete_request(std::string_view job_id, std::string_view sha256,
                                     std::string_view signature, std::int64_t control_revision) {
  boost::json::object request;
  request["action"] = "complete";
  request["jobId"] = job_id;
  request["sha256"] = sha256;
  request["signature"] = signature;
  // Stored as an integer, not as text like the other members.
  request["controlRevision"] = control_revision;
  return request;
}

}  // namespace lumivexora::signing
