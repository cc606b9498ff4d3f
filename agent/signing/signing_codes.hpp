#pragma once

#include <string_view>

namespace lumivexora::signing {

// The machine codes of SigningError and of the service status. Messages stay with the code that
// raises them.
enum class SigningCode {
  // Raised as errors (some also used as status).
  not_configured,
  owner_approval_required,
  invalid_control,
  control_in_flight,
  keychain_locked,
  cryptopro_missing,
  key_unavailable,
  pin_required,
  invalid_certificate,
  signing_failed,
  invalid_job,
  job_expired,
  access_revoked,
  server_error,
  untrusted_server,
  invalid_pairing,
  already_paired,
  unsupported_platform,
  connection_unavailable,
  // Status only, never raised.
  ready,
  paused,
  signing,
  owner_verification,
  checking_connection,
};

// The snake_case text of the code, as HTTP answers and the status object carry it.
std::string_view to_string(SigningCode code);

}  // namespace lumivexora::signing
