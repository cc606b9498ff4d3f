/*
 * Starts a program with posix_spawn, hands out its standard error line by line, measures it
 * through /proc and collects its exit status. pid_ ties the methods together: it is positive from
 * a successful start until wait or wait_for has reaped the child and set it to -1, after which the
 * destructor kills nothing. Signals and measurements therefore belong before those calls. Log
 * bytes go from the pipe into buffered_, and next_line cuts lines from there.
 */
#include "tests/support/agent_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

extern char** environ;

namespace lumivexora::test {

AgentProcess::AgentProcess(const std::vector<std::string>& environment, AgentLog log,
                           std::vector<std::string> command) {
  int fds[2] = {-1, -1};
  // O_CLOEXEC closes both pipe ends in the started program. The copy that dup2 makes as its
  // standard error does not carry the flag and stays open.
  if (log == AgentLog::captured && ::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // A name given twice would be found first where it was inherited: the inherited entry goes.
  const auto overridden = [&](std::string_view entry) {
    // Compares whole names, up to the '=': an entry "PATH=/x" replaces PATH but leaves PATH_EXTRA
    // alone.
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& e : environment) {
      if (std::string_view(e).substr(0, e.find('=')) == name) return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!overridden(*e)) env.emplace_back(*e);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  // Holds pointers into the strings of env, so env must not change from here until the spawn.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (command.empty()) command.push_back(LUMIVEXORA_AGENT_BINARY);
  const std::string program = command.front();
  std::vector<char*> argv;
  for (auto& argument : command) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (log == AgentLog::captured) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // posix_spawn does not search PATH, so the command has to begin with a path. It returns an error
  // number instead of setting errno.
  const int failed =
      ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process held the write end open, read() would never report the end of the log.
  if (log == AgentLog::captured) ::close(fds[1]);
  log_fd_ = fds[0];
  if (failed != 0) throw std::runtime_error("cannot start " + program);
}

AgentProcess::~AgentProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (log_fd_ >= 0) ::close(log_fd_);
}

std::string AgentProcess::next_line(std::chrono::milliseconds timeout) {
  // Reads only when no full line is buffered: if one read brings "a\nb", this call returns "a" and
  // "b" waits for the rest of its line.
  for (;;) {
    const size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    if (log_fd_ < 0) return "";
    pollfd p{log_fd_, POLLIN, 0};
    // The timeout covers each wait for more bytes. A partial line stays buffered for the next
    // call.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return "";
    char chunk[4096];
    const ssize_t n = ::read(log_fd_, chunk, sizeof chunk);
    // At the end of the log a last line without a line feed is still returned; after that the
    // result is "".
    if (n <= 0) return std::exchange(buffered_, "");
    buffered_.append(chunk, static_cast<size_t>(n));
  }
}

int AgentProcess::interrupt_and_wait() {
  ::kill(pid_, SIGINT);
  return wait();
}

int AgentProcess::wait() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int AgentProcess::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // With WNOHANG, 0 means still running, so this polls every 10 ms. After the kill the blocking
  // waitpid reaps the child, so no zombie stays.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    ::usleep(10000);
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

long AgentProcess::status_kib(const char* field) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The field includes its colon. atol skips the blanks after it and stops before " kB".
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

double AgentProcess::cpu_seconds() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return -1;
  // Fields after the command name (which may hold spaces) start at the last ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // The first field read is number 3, hence the start at 3. With 100 ticks a second, 200 user and
  // 50 system ticks give 2.5 seconds.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // The bind asked for port 0, so the kernel chose one, and getsockname reads it. Once the socket
  // is closed, another program may take the port before the caller does.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace lumivexora::test
