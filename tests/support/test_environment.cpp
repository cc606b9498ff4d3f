/*
 * Reads test settings from environment variables, with empty ones counted as unset, and polls for
 * conditions that other threads or processes bring about.
 */
#include "tests/support/test_environment.hpp"

#include <cstdlib>
#include <string_view>
#include <thread>

namespace lumivexora::test {

bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::filesystem::path cups_capture_folder() {
  if (const char* capture = environment("LUMIVEXORA_CUPS_CAPTURE")) return capture;
  const char* server = environment("CUPS_SERVER");
  return server ? std::filesystem::path(server).parent_path() / "capture" : std::filesystem::path();
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Asks once more after the deadline, so a condition met during the last sleep still counts and a
  // limit of zero still gets one check.
  return done();
}

}  // namespace lumivexora::test
