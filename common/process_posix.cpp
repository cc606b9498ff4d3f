#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/log.hpp"
#include "common/utf8.hpp"

extern char** environ;

namespace lumivexora {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// pipe2 is Linux's; pipe plus close-on-exec builds everywhere. The moment between the two
// calls is harmless: every tool is spawned with only its standard descriptors (closefrom, or
// POSIX_SPAWN_CLOEXEC_DEFAULT on macOS).
Pipe make_pipe() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  for (const int fd : fds) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      const int error = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      throw std::system_error(error, std::generic_category(), "pipe close-on-exec");
    }
  }
  return Pipe{fds[0], fds[1]};
}

bool names_variable(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// The locale comes last so that no override can change the tools' language.
std::vector<std::string> child_environment(const EnvironmentOverrides& overrides) {
  EnvironmentOverrides all = overrides;
  all.emplace_back("LC_ALL", "C");
  all.emplace_back("LANG", "C");
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::any_of(
        all.begin(), all.end(), [&](const auto& o) { return names_variable(entry, o.first); });
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : all) {
    std::erase_if(env,
                  [&name = name](const std::string& entry) { return names_variable(entry, name); });
    std::string entry(name);
    entry.append("=").append(value);
    env.push_back(std::move(entry));
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return decode_status(status);
}

// Waits for the child until the deadline; false when it is still running then. Called once its
// output has closed, when it is usually ending: the pauses start short so that a tool that has
// just exited costs its caller microseconds, not a whole pause.
bool wait_child_until(pid_t pid, std::chrono::steady_clock::time_point deadline, int& code) {
  useconds_t pause = 50;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      code = decode_status(status);
      return true;
    }
    if (r < 0 && errno != EINTR) {
      code = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(pause);
    pause = std::min<useconds_t>(pause * 2, 2000);
  }
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& arguments,
                          std::chrono::milliseconds timeout,
                          const EnvironmentOverrides& environment) {
  if (arguments.empty()) throw std::invalid_argument("run_command: no program");
  Pipe out = make_pipe();
  Pipe err;
  try {
    err = make_pipe();
  } catch (...) {
    close_fd(out.read);
    close_fd(out.write);
    throw;
  }

  // Every step of the child's set-up is checked: a tool started with the caller's own standard
  // output, or without its own process group, would lose its output or outlive its time-out.
  int setup_error = 0;
  const char* failed_step = nullptr;
  const auto check = [&](int result, const char* step) {
    if (result != 0 && setup_error == 0) {
      setup_error = result;
      failed_step = step;
    }
  };
  posix_spawn_file_actions_t actions;
  const int actions_made = posix_spawn_file_actions_init(&actions);
  check(actions_made, "posix_spawn_file_actions_init");
  check(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
        "posix_spawn_file_actions_addopen");
  check(posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO),
        "posix_spawn_file_actions_adddup2");
  check(posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO),
        "posix_spawn_file_actions_adddup2");
  // Nothing else of the caller (a listening socket, open connections) may reach the tool: one
  // that outlived a server would keep its port from the server restarted after it.
#if !defined(__APPLE__)
  check(posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1),
        "posix_spawn_file_actions_addclosefrom_np");
#endif
  posix_spawnattr_t attributes;
  const int attributes_made = posix_spawnattr_init(&attributes);
  check(attributes_made, "posix_spawnattr_init");
  // A group of its own, so a time-out can kill whatever the tool started as well.
  check(posix_spawnattr_setpgroup(&attributes, 0), "posix_spawnattr_setpgroup");
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  sigaddset(&default_signals, SIGINT);
  check(posix_spawnattr_setsigdefault(&attributes, &default_signals),
        "posix_spawnattr_setsigdefault");
  sigset_t no_mask;
  sigemptyset(&no_mask);
  check(posix_spawnattr_setsigmask(&attributes, &no_mask), "posix_spawnattr_setsigmask");
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  check(posix_spawnattr_setflags(&attributes, flags), "posix_spawnattr_setflags");

  std::vector<std::string> args = arguments;
  std::vector<std::string> env = child_environment(environment);
  auto argv = pointers(args);
  auto envp = pointers(env);
  pid_t pid = -1;
  int spawn_error = setup_error;
  if (setup_error != 0) {
    log::error("Could not prepare to run " + arguments[0],
               std::string(failed_step) + " failed: " + std::strerror(setup_error));
  } else {
    spawn_error =
        ::posix_spawn(&pid, args[0].c_str(), &actions, &attributes, argv.data(), envp.data());
  }
  if (actions_made == 0) posix_spawn_file_actions_destroy(&actions);
  if (attributes_made == 0) posix_spawnattr_destroy(&attributes);
  close_fd(out.write);
  close_fd(err.write);
  if (spawn_error != 0) {
    close_fd(out.read);
    close_fd(err.read);
    throw std::system_error(spawn_error, std::generic_category(), arguments[0]);
  }

  std::string out_bytes, err_bytes;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  char buffer[65536];
  while (out.read >= 0 || err.read >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out_bytes : err_bytes).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(i == 0 ? out.read : err.read);
      }
    }
  }
  close_fd(out.read);
  close_fd(err.read);
  CommandResult result;
  // Output closed does not mean finished: the tool may still run past the deadline.
  if (!timed_out && !wait_child_until(pid, deadline, result.returncode)) timed_out = true;
  if (timed_out) {
    ::kill(-pid, SIGKILL);
    wait_child(pid);
    throw CommandTimeout("command timed out after " + std::to_string(timeout.count()) +
                         " ms: " + arguments[0]);
  }
  result.stdout_text = utf8::with_replacement(out_bytes);
  result.stderr_text = utf8::with_replacement(err_bytes);
  return result;
}

}  // namespace lumivexora
