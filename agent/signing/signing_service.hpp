#pragma once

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
