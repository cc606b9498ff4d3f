#pragma once

#include <boost/json/object.hpp>
#include <mutex>
#include <string>
#include <thread>

#include "agent/signing/signing_core.hpp"

namespace lumivexora::signing {

struct SignableJob;

// The loop thread's name (Linux shows its first 15 characters).
inline constexpr char LOOP_THREAD_NAME[] = "ostrivel-signing";

// The background signing loop: polls the portal for the owner's current decision and at most one
// job, signs the job when it lies inside what the owner approved, and waits, 5 s after a success
// and doubling up to 300 s after failures, or until woken.
class SigningLoop {
 public:
  explicit SigningLoop(SigningCore& core);
  // Ends and joins the thread.
  ~SigningLoop();
  SigningLoop(const SigningLoop&) = delete;
  SigningLoop& operator=(const SigningLoop&) = delete;

  // Starts the thread once; never waits for it to end.
  void start();
  // Asks the thread to end and wakes it.
  void stop();

  // One poll of the portal, and the signing of the job it carries. Throws SigningError and the
  // portal's transport and parse failures; the loop turns them into the status.
  void tick();

 private:
  void run();
  void tick(Generation& generation);
  void sign_job(const boost::json::object& job, const SignableJob& signable,
                const SigningConfig& config, const std::string& token, Generation generation);

  SigningCore& core_;
  std::mutex thread_mutex_;
  std::thread thread_;
};

}  // namespace lumivexora::signing
