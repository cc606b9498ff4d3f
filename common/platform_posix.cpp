/*
 * Answers the platform questions from uname, the process environment and the password database;
 * home_directory() turns to the database only when environment() gives no usable HOME.
 */
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/ascii.hpp"
#include "common/platform.hpp"

namespace lumivexora::platform {

std::string os_name() {
  struct utsname info {};
  return ::uname(&info) == 0 ? std::string(info.sysname) : std::string();
}

std::string machine_architecture() {
  struct utsname info {};
  return ::uname(&info) == 0 ? ascii::to_lower(info.machine) : std::string();
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

void unset_environment(const char* name) {
  ::unsetenv(name);
}

int disk_quota_errno() {
  return EDQUOT;
}

std::filesystem::path home_directory() {
  if (auto home = environment("HOME"); home && !home->empty()) return *home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to report, so 16384 bytes serve as the first guess.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the entry did not fit: the buffer doubles, 16384 to 32768 and so on, until it
  // reaches 1 MiB.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found && found->pw_dir && *found->pw_dir) return found->pw_dir;
  return std::filesystem::path("/");
}

}  // namespace lumivexora::platform
