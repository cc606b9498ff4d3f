#include <sys/utsname.h>

#include <cstdlib>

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

std::filesystem::path home_directory() {
  if (auto home = environment("HOME"); home && !home->empty()) return *home;
  return std::filesystem::path("/");
}

}  // namespace lumivexora::platform
