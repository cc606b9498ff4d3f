#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/signing/loop_events.hpp"
#include "agent/signing/signing_codes.hpp"
#include "agent/signing/signing_config.hpp"
#include "agent/signing/signing_dependencies.hpp"

namespace lumivexora::signing {

// Counts the changes that void work in flight: a pairing, an owner's decision, a newly approved
// control revision, a suspension. Work that began under another number is dropped.
using Generation = std::uint64_t;

// What the service holds in memory, guarded by the state lock of SigningCore.
struct SigningState {
  SigningConfig config;       // the signing configuration, as in its file
  boost::json::object cache;  // the signatures cache: job id -> {sha256, signature}
  std::string message = "Подпись не подключена";
  SigningCode code = SigningCode::not_configured;
  Generation generation = 0;
  std::uint64_t resume_revision = 0;  // counts the wake-ups after sleep
  bool control_in_flight = false;     // an owner control exchange is under way

  void set_status(std::string new_message, SigningCode new_code) {
    message = std::move(new_message);
    code = new_code;
  }
};

// What pairing, the signing loop and owner control share: the seams, the state and the locks
// that keep the three apart.
//
// Three plain mutexes, always taken in this order:
// - the sign lock: one CryptoPro use and one multi-request portal exchange at a time;
// - the files lock: a change of the configuration or the cache together with the write of its
//   file, so the files follow memory in the same order;
// - the state lock: the SigningState, held for memory only, never across a portal request, a
//   CryptoPro run or a file write, so that status() answers at once.
class SigningCore {
 public:
  // Reads the configuration and the signatures cache; a damaged file reads as empty.
  SigningCore(const std::filesystem::path& data_dir, std::string device_id,
              SigningDependencies dependencies);
  ~SigningCore();
  SigningCore(const SigningCore&) = delete;
  SigningCore& operator=(const SigningCore&) = delete;

  // The state under the state lock for as long as the guard lives.
  class Locked {
   public:
    SigningState* operator->() { return &state_; }
    SigningState& operator*() { return state_; }

   private:
    friend class SigningCore;
    Locked(std::mutex& mutex, SigningState& state) : lock_(mutex), state_(state) {}
    std::unique_lock<std::mutex> lock_;
    SigningState& state_;
  };
  Locked state() { return Locked(state_mutex_, state_); }

  // The status object, 18 members in their order; status() takes the state lock.
  boost::json::object status() const;
  boost::json::object status_of(const SigningState& state) const;

  std::mutex& sign_lock() { return sign_mutex_; }
  std::unique_lock<std::mutex> lock_files() { return std::unique_lock(files_mutex_); }
  // Replace the configuration or the cache file with a copy taken under the state lock. Call
  // with the files lock held and the state lock not. Throw std::system_error.
  void write_config(const SigningConfig& config) const;
  void write_cache(const boost::json::object& cache) const;
  // The app pairing's recovery record.
  const std::filesystem::path& pairing_path() const { return pairing_path_; }

  bool supported() const { return signer_ != nullptr; }
  const std::string& device_id() const { return device_id_; }
  const std::string& signing_origin() const { return signing_origin_; }
  Signer& signer() { return *signer_; }
  double now() const;
  LoopEvents& events() { return events_; }
  LoopWaiter& waiter() { return *waiter_; }

  // One portal request, after the check that `origin` is the signing origin.
  boost::json::object request(std::string_view origin, const boost::json::object& body,
                              const std::optional<std::string>& token);
  // The platform's credential store unless one was given, made at its first use.
  std::shared_ptr<CredentialStore> credential_store();
  // The device token without user interaction; throws "keychain_locked" when there is none.
  std::string device_token();

 private:
  const std::filesystem::path config_path_;
  const std::filesystem::path cache_path_;
  const std::filesystem::path pairing_path_;
  const std::string device_id_;
  const std::string signing_origin_;
  const std::shared_ptr<Signer> signer_;
  std::shared_ptr<PortalTransport> transport_;
  const std::shared_ptr<const Clock> clock_;
  const std::shared_ptr<LoopWaiter> waiter_;
  LoopEvents events_;

  std::mutex credentials_mutex_;
  std::shared_ptr<CredentialStore> credentials_;  // guarded by credentials_mutex_

  std::mutex sign_mutex_;
  std::mutex files_mutex_;
  mutable std::mutex state_mutex_;
  SigningState state_;
};

}  // namespace lumivexora::signing
