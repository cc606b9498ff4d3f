#pragma once

#include <boost/json/object.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/signing/signing_error.hpp"
#include "agent/signing/signing_service.hpp"
#include "tests/support/fake_credential_store.hpp"
#include "tests/support/fake_print_backend.hpp"
#include "tests/support/fake_signer.hpp"
#include "tests/support/fake_transport.hpp"
#include "tests/support/manual_waiter.hpp"
#include "tests/support/scratch.hpp"

// A signing service in a scratch data folder with every seam faked: portal, signer, credential
// store, clock (fixed at 2023-11-14 22:13:20 UTC) and the loop's waits.
namespace lumivexora::test {

inline constexpr char kSigningOrigin[] = "https://portal.test";
inline constexpr char kDeviceId[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr char kSigningThumbprint[] = "4AB3C9F1E2D4A5B6C7D8E9F0A1B2C3D4E5F60718";
inline constexpr char kOwnerThumbprint[] = "0123456789ABCDEF0123456789ABCDEF01234567";
inline const std::string kDeviceToken = std::string(60, 'D') + "_-d9";
inline const std::string kPairingToken = std::string(60, 'P') + "ab_-";
// The clock's "today" at UTC+3, and a validity comfortably after the clock's now.
inline constexpr char kToday[] = "2023-11-15";
inline constexpr char kLater[] = "2023-11-15T12:00:00Z";

// A configuration as pairing leaves it: organisation 42, sandbox, all functions on, revision 3,
// enabled, not suspended.
boost::json::object paired_config();

// A poll answer {"controlRevision": revision, "signingEnabled": enabled} with `extra` members.
std::string poll_answer(std::int64_t revision, bool enabled, std::string_view extra = {});

// Jobs in scope of paired_config() (revision 3), with the given identifier.
boost::json::object fbs_job(std::string_view id, int products = 1);
boost::json::object auth_job(std::string_view id, std::string_view kind = "true_api_auth");
// A job as a poll answer member: ", \"job\": {...}".
std::string job_member(const boost::json::object& job);

// App pairing as the portal answers it: a preview of organisation 42 (sandbox, owner's
// certificate kOwnerThumbprint, FBS signing only, valid until kLater), the challenge for it and
// the completion granting kDeviceToken.
inline constexpr char kPairingChallengeContent[] = "Подтверждаю подключение агента";
boost::json::object app_preview();
boost::json::object app_challenge();
boost::json::object app_completion();

// The SigningError `call` fails with; a test failure (and an empty error) when it does not.
template <typename Call>
signing::SigningError signing_error_of(Call call) {
  try {
    call();
  } catch (const signing::SigningError& e) {
    return e;
  }
  ADD_FAILURE() << "no SigningError";
  return signing::SigningError("");
}

// A signatures cache holding one entry.
boost::json::object cache_with(std::string_view job_id, std::string_view sha256,
                               std::string_view signature);
// `object` with the member `name` set to `value`.
boost::json::object with_member(boost::json::object object, std::string_view name,
                                boost::json::value value);

class SigningHarness {
 public:
  // Writes `config` (unless empty) and the device token into place; the service comes later.
  explicit SigningHarness(std::optional<boost::json::object> config = paired_config());

  // The service, made on first use over the files present then.
  signing::SigningService& service();
  // Drops the service (the loop ends) and makes a new one over the same files: a restart.
  signing::SigningService& restart();

  boost::json::object config_file() const;
  boost::json::object cache_file() const;
  std::string status_code();
  std::string status_message();

  ScratchDir scratch;
  std::shared_ptr<FakeSigner> signer;
  std::shared_ptr<FakeCredentialStore> store;
  std::shared_ptr<FakePortalTransport> portal;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<ManualWaiter> waiter;

 private:
  std::unique_ptr<signing::SigningService> service_;
};

}  // namespace lumivexora::test
