#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace lumivexora::signing {

// The background signing service: its configuration, its status and the loop thread
// "ostrivel-signing". Pairing, polling and owner control build on this.
class SigningService {
 public:
  SigningService(std::filesystem::path data_dir, std::string device_id);
  ~SigningService();
  SigningService(const SigningService&) = delete;
  SigningService& operator=(const SigningService&) = delete;

  // The status object, 18 members in their order.
  boost::json::object status() const;

  // Operations reached through the HTTP routes and the browser relay. Each returns the status
  // object (previews: the host-facing preview) or throws SigningError with its code; transport
  // and parse failures of the portal pass through as they are.
  boost::json::array certificates();
  boost::json::object pair(const std::string& origin, const std::string& pairing_token,
                           const std::string& certificate_thumbprint);
  boost::json::object preview_app_pairing(const std::string& pairing_token);
  boost::json::object complete_app_pairing(const std::string& pairing_token);
  boost::json::object update_settings(const boost::json::object& body);
  boost::json::object set_enabled(bool enabled, const std::string& owner_thumbprint);
  boost::json::object unlock_credentials();
  boost::json::object resume_after_sleep();

  // Starts the loop thread once (when the platform is supported); never waits for it to end.
  void start();
  // Asks the loop to end and wakes it.
  void stop();

  bool supported() const { return supported_; }

 private:
  void loop();
  void tick();

  std::filesystem::path config_path_;
  std::filesystem::path cache_path_;
  std::filesystem::path pairing_path_;
  std::string device_id_;
  bool supported_;

  mutable std::recursive_mutex lock_;  // the state lock
  std::string message_ = "Подпись не подключена";
  std::string code_ = "not_configured";
  boost::json::object config_;

  std::mutex event_mutex_;
  std::condition_variable event_;
  bool wake_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace lumivexora::signing
