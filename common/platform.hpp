#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Facts of the operating system the program runs on, one small function each; the answers come
// from platform_posix.cpp or platform_win.cpp.
namespace lumivexora::platform {

// The operating-system name as the platform reports it: "Darwin", "Linux", "Windows", ...
// (uname's sysname on POSIX systems). "" when it cannot be asked.
std::string os_name();

// The machine architecture as the operating system names it, in lower case: "x86_64" or
// "aarch64" from uname, "arm64" on Apple silicon, "amd64", "arm64" or "x86" on Windows.
std::string machine_architecture();

// The value of an environment variable as UTF-8 text, nullopt when unset.
std::optional<std::string> environment(const char* name);

// Removes an environment variable from this process, so that no program it starts gets it.
void unset_environment(const char* name);

// The user's home folder: HOME on POSIX systems, or the password database's entry for this user
// when HOME is unset or empty (a service started without a login environment), "/" only when
// neither knows; USERPROFILE on Windows (the profile folder the system records when unset or
// empty).
std::filesystem::path home_directory();

// The errno value of an exceeded disk quota: EDQUOT on POSIX systems; 0 on Windows, whose file
// errors reach callers as errno values without one (windows_error.hpp).
int disk_quota_errno();

// A path from UTF-8 text and back, whatever the platform's own encoding of paths.
std::filesystem::path utf8_path(std::string_view text);
std::string utf8_text(const std::filesystem::path& path);

}  // namespace lumivexora::platform
