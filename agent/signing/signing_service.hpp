#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "agent/build_config.hpp"
#include "agent/signing/loop_events.hpp"
#include "agent/signing/settings.hpp"
#include "agent/signing/signing_codes.hpp"

namespace lumivexora {
class Clock;
}

namespace lumivexora::signing {

class CredentialStore;
class PortalTransport;
class Signer;
struct SignableJob;

// The loop thread's name (Linux shows its first 15 characters).
inline constexpr char LOOP_THREAD_NAME[] = "ostrivel-signing";

// The service's seams. Every member may be left empty: the service then uses the platform's
// signer, credential store (made on first use), the libcurl portal client, the system clocks and
// real waits.
struct SigningDependencies {
  std::shared_ptr<Signer> signer;
  std::shared_ptr<CredentialStore> credentials;
  std::shared_ptr<PortalTransport> transport;
  std::shared_ptr<const Clock> clock;
  std::shared_ptr<LoopWaiter> waiter;
  // The one portal origin the service talks to (https).
  std::string signing_origin = build::portal_origin;
  // CA bundle for the default portal client; empty = the system's trust store.
  std::string portal_ca_file = build::portal_ca_file;
};

// The background signing service: pairing, the polling loop on the thread "ostrivel-signing",
// the owner's control changes and the status object.
//
// Locks: the sign lock serialises every CryptoPro use and every multi-request portal exchange;
// the state lock guards the configuration, the signatures cache, the counters and the status.
// The sign lock is always taken first, and the state lock is never held during a portal request
// or a CryptoPro run, so status() answers at once whatever the service is doing.
class SigningService {
 public:
  SigningService(std::filesystem::path data_dir, std::string device_id,
                 SigningDependencies dependencies = {});
  ~SigningService();
  SigningService(const SigningService&) = delete;
  SigningService& operator=(const SigningService&) = delete;

  // The status object, 18 members in their order. Takes only the state lock.
  boost::json::object status() const;

  // Operations reached through the HTTP routes and the browser relay. Each returns the status
  // object (previews: the host-facing preview) or throws SigningError with its code; transport
  // failures (PortalTransportError) and unreadable answers (json::ParseError) of the portal pass
  // through as they are.

  // The certificates with a private key. Throws "unsupported_platform" and the signer's errors.
  boost::json::array certificates();
  // Browser pairing: claims `pairing_token` at `origin` (must be the signing origin) for the
  // listed certificate. Afterwards the agent is paired with its functions off.
  boost::json::object pair(const std::string& origin, const std::string& pairing_token,
                           const std::string& certificate_thumbprint);
  // App pairing: the portal's preview with the owner's certificate subject and validity; it is
  // remembered for complete_app_pairing. Reuses a stored recovery record for the same token.
  boost::json::object preview_app_pairing(const std::string& pairing_token);
  // App pairing: signs the portal's challenge with the owner's certificate (or resends the
  // stored completion) and adopts the approved configuration, functions on.
  boost::json::object complete_app_pairing(const std::string& pairing_token);
  // Owner control with a settings change; `body` carries `settings`, `certificateThumbprint` and
  // the scope the portal page saw (`organizationId`, `deviceId`, `environment`,
  // `expectedRevision`).
  boost::json::object update_settings(const boost::json::object& body);
  // Owner control: switches the functions on or off with the owner's signature.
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

  // One poll of the portal, and the signing of the job it carries. Throws SigningError and the
  // portal's transport and parse failures; the loop turns them into the status.
  void tick();

  bool supported() const { return supported_; }

 private:
  using Generation = std::uint64_t;

  // The preview an app pairing showed the user, kept for its completion.
  struct RememberedPreview {
    std::string pairing_token;
    boost::json::object preview;
  };

  void loop();
  void tick(Generation& generation);
  void sign_job(const boost::json::object& job, const SignableJob& signable,
                const boost::json::object& config, const std::string& token, Generation generation);
  boost::json::object owner_control(bool enabled, const std::string& owner_thumbprint,
                                    const std::optional<Settings>& settings,
                                    const boost::json::object* scope);
  boost::json::object run_owner_control(bool enabled, const std::string& owner_thumbprint,
                                        const std::optional<Settings>& settings,
                                        const boost::json::object& config, Generation generation);

  // The portal request after the origin check.
  boost::json::object request(std::string_view origin, const boost::json::object& body,
                              const std::optional<std::string>& token);
  std::shared_ptr<CredentialStore> credential_store();
  // The device token without user interaction; throws "keychain_locked" when there is none.
  std::string device_token();
  Signer& signer();
  double now() const;
  void require_supported_token(const std::string& pairing_token) const;
  boost::json::object remembered_preview(const std::string& pairing_token) const;

  // Under the state lock.
  void set_status(std::string message, SigningCode code);
  // Adopts a pairing's configuration: its file, a new generation, an empty cache and the status.
  // Returns the status object.
  boost::json::object commit_pairing(boost::json::object config, std::string message,
                                     SigningCode code);
  void write_config();
  void clear_cache();
  void suspend();
  void wake_and_start();

  std::filesystem::path config_path_;
  std::filesystem::path cache_path_;
  std::filesystem::path pairing_path_;
  std::string device_id_;
  std::string signing_origin_;
  std::shared_ptr<Signer> signer_;
  std::shared_ptr<PortalTransport> transport_;
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<LoopWaiter> waiter_;
  bool supported_;

  mutable std::recursive_mutex sign_lock_;
  mutable std::recursive_mutex lock_;  // the state lock
  std::shared_ptr<CredentialStore> credentials_;
  std::string message_ = "Подпись не подключена";
  SigningCode code_ = SigningCode::not_configured;
  boost::json::object config_;
  boost::json::object cache_;
  Generation generation_ = 0;
  std::uint64_t resume_revision_ = 0;
  bool control_in_flight_ = false;
  // Guarded by the sign lock; at most one entry.
  std::optional<RememberedPreview> pairing_preview_;

  LoopEvents events_;
  std::mutex thread_mutex_;
  std::thread thread_;
};

}  // namespace lumivexora::signing
