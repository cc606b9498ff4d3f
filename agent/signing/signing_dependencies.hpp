#pragma once

#include <memory>
#include <optional>
#include <string>

namespace lumivexora {
class Clock;
}

namespace lumivexora::signing {

class CredentialStore;
class LoopWaiter;
class PortalTransport;
class Signer;

// The signing service's seams. Every member may be left empty: the service then uses the
// platform's signer, credential store (made on first use), the libcurl portal client, the system
// clocks, real waits and the build's settings.
struct SigningDependencies {
  std::shared_ptr<Signer> signer;
  std::shared_ptr<CredentialStore> credentials;
  std::shared_ptr<PortalTransport> transport;
  std::shared_ptr<const Clock> clock;
  std::shared_ptr<LoopWaiter> waiter;
  // The one portal origin the service talks to (https); unset: the build's portal origin.
  std::optional<std::string> signing_origin;
  // CA bundle for the default portal client; unset: the build's (empty: the system's trust
  // store only).
  std::optional<std::string> portal_ca_file;
};

}  // namespace lumivexora::signing
