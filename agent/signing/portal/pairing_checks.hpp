#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "agent/signing/signer.hpp"
#include "agent/signing/signing_config.hpp"

// The checks of the portal's pairing answers and of the owner's certificate. Each is a pure
// function of the answer, what the agent already holds and the current time (seconds since the
// Unix epoch); each throws SigningError with the message and code of the failed rule.
namespace lumivexora::signing {

// The eight preview members, in their order.
inline constexpr std::string_view PREVIEW_MEMBERS[] = {
    "id",          "organizationId",        "organizationName", "inn",
    "environment", "certificateThumbprint", "settings",         "expiresAt"};

// The expiry of a pairing: an ISO 8601 date and time ("Z" for UTC; without a zone, local time).
// Throws "Срок подключения повреждён" ("invalid_pairing") when absent or unreadable.
double pairing_expiry(const boost::json::value* value);

// Checks the preview members of `answer` (a preview, or the preview part of a challenge) and
// returns the eight members exactly as received. Throws "invalid_pairing" for a bad or expired
// member, "invalid_control" for settings outside the settings rules.
boost::json::object check_pairing_preview(const boost::json::value& answer, double now);

// Checks an answer to "pairing_preview": the preview check, and no member beyond the eight.
boost::json::object check_preview_answer(const boost::json::value& answer, double now);

// The owner's certificate among `certificates`, still valid at `now`. Throws "key_unavailable".
Certificate pairing_certificate(const std::vector<Certificate>& certificates,
                                std::string_view thumbprint, double now);

struct PairingChallenge {
  std::string control_id;
  std::string content;  // UTF-8; signed as UTF-16LE
};

// Checks an answer to "pairing_challenge" against the remembered preview and this device.
// Throws "Подтверждение не совпадает с выбранными функциями" ("invalid_pairing"), or the preview
// check's error when the preview part itself is invalid.
PairingChallenge check_pairing_challenge(const boost::json::value& answer,
                                         const boost::json::object& preview,
                                         std::string_view device_id, double now);

// What the portal grants at the end of a pairing: the device token and the configuration.
struct PairingGrant {
  std::string token;
  SigningConfig config;
};

// Checks an answer to "claim" for the certificate the agent named. Throws "invalid_pairing".
PairingGrant check_claim_answer(const boost::json::value& answer, std::string_view thumbprint);

// Checks an answer to "pairing_complete": the configuration must be exactly the previewed one,
// for this device, approved (revision 1) and switched on. Throws "Сервер не подтвердил
// выбранную привязку" ("invalid_pairing").
PairingGrant check_completion_answer(const boost::json::value& answer,
                                     const boost::json::object& preview,
                                     std::string_view device_id);

}  // namespace lumivexora::signing
