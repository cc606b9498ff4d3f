#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

// What tests need of the private test environment (scripts/test-env/start.sh) and of time.
namespace lumivexora::test {

// True when the tests run under CI (CI=true): a missing environment is then a failure.
bool running_in_ci();

// The value of an environment variable, nullptr when unset or empty.
const char* environment(const char* name);

// The folder where the private scheduler's capture backend writes what each raw queue printed:
// LUMIVEXORA_CUPS_CAPTURE, else "capture" beside the scheduler's socket. Needs CUPS_SERVER.
std::filesystem::path cups_capture_folder();

// Polls `done` every 20 ms until it holds or `limit` has passed on the steady clock; the last
// answer of `done`.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace lumivexora::test

// Leaves the test when `available` is false: skipped on a developer's machine, failed under CI,
// where a test that needs the environment must never pass by not running.
#define LUMIVEXORA_REQUIRE_ENVIRONMENT(available, what)                                       \
  do {                                                                                        \
    if (!(available)) {                                                                       \
      if (::lumivexora::test::running_in_ci()) {                                              \
        FAIL() << "the test environment is missing " << what << " (CI=true)";                 \
      } else {                                                                                \
        GTEST_SKIP() << "needs " << what << " of scripts/test-env/start.sh (scripts/test.sh " \
                     << "starts it)";                                                         \
      }                                                                                       \
    }                                                                                         \
  } while (false)
