#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>

#include "agent/signing/signing_core.hpp"

namespace lumivexora::signing {

// The two ways an agent becomes paired: browser pairing (a claim for a listed certificate) and
// app pairing (a preview the user confirms, then a challenge signed with the owner's certificate
// and the completion, kept in a recovery record until the portal confirms it). Each adopts the
// portal's configuration with a new generation and an empty signatures cache; starting the loop
// afterwards is the caller's part.
class Pairing {
 public:
  explicit Pairing(SigningCore& core) : core_(core) {}

  // Claims `pairing_token` at `origin` (must be the signing origin) for the listed certificate.
  // Afterwards the agent is paired with its functions off. Returns the status object.
  boost::json::object pair(const std::string& origin, const std::string& pairing_token,
                           const std::string& certificate_thumbprint);
  // The portal's preview with the owner's certificate subject and validity; it is remembered for
  // complete_app_pairing. Reuses a stored recovery record for the same token.
  boost::json::object preview_app_pairing(const std::string& pairing_token);
  // Signs the portal's challenge with the owner's certificate (or resends the stored completion)
  // and adopts the approved configuration, functions on. Returns the status object.
  boost::json::object complete_app_pairing(const std::string& pairing_token);

 private:
  // The preview an app pairing showed the user, kept for its completion.
  struct RememberedPreview {
    std::string pairing_token;
    boost::json::object preview;
  };

  void require_supported_token(const std::string& pairing_token) const;
  // Adopts a pairing's configuration: its file first (one that cannot be stored is not adopted),
  // then a new generation, an empty cache and the status. Returns the status object.
  boost::json::object commit(SigningConfig config, std::string message, SigningCode code);

  SigningCore& core_;
  std::optional<RememberedPreview> preview_;  // guarded by the sign lock; at most one
};

}  // namespace lumivexora::signing
