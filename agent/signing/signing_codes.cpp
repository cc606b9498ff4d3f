#include "agent/signing/signing_codes.hpp"

#include "contract/agent_contract.hpp"

namespace lumivexora::signing {

std::string_view to_string(SigningCode code) {
  switch (code) {
    case SigningCode::not_configured:
      return "not_configured";
    case SigningCode::owner_approval_required:
      return "owner_approval_required";
    case SigningCode::invalid_control:
      return "invalid_control";
    case SigningCode::control_in_flight:
      return "control_in_flight";
    case SigningCode::keychain_locked:
      return contract::signing_code::KEYCHAIN_LOCKED;
    case SigningCode::cryptopro_missing:
      return "cryptopro_missing";
    case SigningCode::key_unavailable:
      return "key_unavailable";
    case SigningCode::pin_required:
      return "pin_required";
    case SigningCode::invalid_certificate:
      return "invalid_certificate";
    case SigningCode::signing_failed:
      return "signing_failed";
    case SigningCode::invalid_job:
      return "invalid_job";
    case SigningCode::job_expired:
      return "job_expired";
    case SigningCode::access_revoked:
      return "access_revoked";
    case SigningCode::server_error:
      return "server_error";
    case SigningCode::untrusted_server:
      return "untrusted_server";
    case SigningCode::invalid_pairing:
      return "invalid_pairing";
    case SigningCode::already_paired:
      return "already_paired";
    case SigningCode::unsupported_platform:
      return "unsupported_platform";
    case SigningCode::connection_unavailable:
      return "connection_unavailable";
    case SigningCode::ready:
      return "ready";
    case SigningCode::paused:
      return "paused";
    case SigningCode::signing:
      return "signing";
    case SigningCode::owner_verification:
      return "owner_verification";
    case SigningCode::checking_connection:
      return "checking_connection";
  }
  return "signing_failed";
}

}  // namespace lumivexora::signing
