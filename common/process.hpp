#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Running outside tools: no shell, captured output, a time-out that kills the whole process group.
// POSIX systems only (process_posix.cpp): no Windows caller runs outside tools.
namespace lumivexora {

struct CommandResult {
  int returncode = 0;       // exit status; minus the signal number when a signal ended it
  std::string stdout_text;  // UTF-8; invalid bytes replaced by U+FFFD
  std::string stderr_text;
};

struct CommandTimeout : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Variables set (or replaced) in a child's environment.
using EnvironmentOverrides = std::vector<std::pair<std::string, std::string>>;

// Runs arguments[0] (an absolute path) with the given arguments, the caller's environment with
// `environment` applied and then LC_ALL=C and LANG=C, standard input from /dev/null. Standard
// output and standard error are read together without deadlock whatever either writes. After
// `timeout` the child and everything it started are killed and CommandTimeout is thrown. A program
// that cannot be started throws std::system_error carrying the operating system's error.
CommandResult run_command(const std::vector<std::string>& arguments,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20),
                          const EnvironmentOverrides& environment = {});

// Anything that runs a command the way run_command does; the seam for tests.
using CommandRunner = std::function<CommandResult(const std::vector<std::string>&)>;

}  // namespace lumivexora
