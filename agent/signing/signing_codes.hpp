#pragma once

// The machine codes of SigningError and of the service status, in one place so a typo cannot
// invent a new code. Messages stay with the code that raises them.
namespace lumivexora::signing::codes {

// Raised as errors (some also used as status).
inline constexpr char not_configured[] = "not_configured";
inline constexpr char owner_approval_required[] = "owner_approval_required";
inline constexpr char invalid_control[] = "invalid_control";
inline constexpr char control_in_flight[] = "control_in_flight";
inline constexpr char keychain_locked[] = "keychain_locked";
inline constexpr char cryptopro_missing[] = "cryptopro_missing";
inline constexpr char key_unavailable[] = "key_unavailable";
inline constexpr char pin_required[] = "pin_required";
inline constexpr char invalid_certificate[] = "invalid_certificate";
inline constexpr char signing_failed[] = "signing_failed";
inline constexpr char invalid_job[] = "invalid_job";
inline constexpr char job_expired[] = "job_expired";
inline constexpr char access_revoked[] = "access_revoked";
inline constexpr char server_error[] = "server_error";
inline constexpr char untrusted_server[] = "untrusted_server";
inline constexpr char invalid_pairing[] = "invalid_pairing";
inline constexpr char already_paired[] = "already_paired";
inline constexpr char unsupported_platform[] = "unsupported_platform";
inline constexpr char connection_unavailable[] = "connection_unavailable";

// Status only, never raised.
inline constexpr char ready[] = "ready";
inline constexpr char paused[] = "paused";
inline constexpr char signing[] = "signing";
inline constexpr char owner_verification[] = "owner_verification";
inline constexpr char checking_connection[] = "checking_connection";

}  // namespace lumivexora::signing::codes
