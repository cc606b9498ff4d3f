#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "agent/signing/signing_dependencies.hpp"

namespace lumivexora::signing {

// The background signing service: pairing, the polling loop on the thread "ostrivel-signing",
// the owner's control changes and the status object, each a part of its own over one
// SigningCore (signing_core.hpp, with the locks), all kept out of this header. status() takes
// only the state lock, which is never held during a portal request, a CryptoPro run or a file
// write, so it answers at once whatever the service is doing.
class SigningService {
 public:
  SigningService(const std::filesystem::path& data_dir, std::string device_id,
                 SigningDependencies dependencies = {});
  // Ends the loop and waits for it.
  ~SigningService();
  SigningService(const SigningService&) = delete;
  SigningService& operator=(const SigningService&) = delete;

  // The status object, 18 members in their order.
  boost::json::object status() const;

  // Operations reached through the HTTP routes and the browser relay. Each returns the status
  // object (previews: the host-facing preview) or throws SigningError with its code; transport
  // failures (PortalTransportError) and unreadable answers (json::ParseError) of the portal pass
  // through as they are.

  // The certificates with a private key. Throws "unsupported_platform" and the signer's errors.
  boost::json::array certificates();
  // Browser pairing; see Pairing::pair. Wakes the loop afterwards.
  boost::json::object pair(const std::string& origin, const std::string& pairing_token,
                           const std::string& certificate_thumbprint);
  // App pairing; see Pairing.
  boost::json::object preview_app_pairing(const std::string& pairing_token);
  boost::json::object complete_app_pairing(const std::string& pairing_token);
  // Owner control; see OwnerControl.
  boost::json::object update_settings(const boost::json::object& body);
  boost::json::object set_enabled(bool enabled, const std::string& owner_thumbprint);
  // Reads the device token allowing the store to ask the user, then polls at once.
  // Throws "not_configured", "keychain_locked", "invalid_control".
  boost::json::object unlock_credentials();
  // The computer woke: poll at once and start the back-off from the beginning. Never fails.
  boost::json::object resume_after_sleep();

  // Starts the loop thread once (when the platform is supported); never waits for it to end.
  void start();
  // Asks the loop to end and wakes it.
  void stop();

  // One poll of the portal, and the signing of the job it carries; see SigningLoop::tick.
  void tick();

 private:
  struct Parts;

  void wake_and_start();

  std::unique_ptr<Parts> parts_;
};

}  // namespace lumivexora::signing
