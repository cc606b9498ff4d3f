/*
 * Builds the command line and paths for running the Windows agent under Wine from build settings
 * and environment variables.
 */
#include "tests/support/windows_agent.hpp"

#include "tests/support/test_environment.hpp"

namespace lumivexora::test {

std::vector<std::string> windows_agent_command() {
  const std::string agent = LUMIVEXORA_WINDOWS_AGENT_BINARY;
  const char* wine = environment("LUMIVEXORA_WINE");
  const char* prefix = environment("WINEPREFIX");
  // A prefix counts only once it contains drive_c, so a path to an empty folder also gives no
  // command.
  if (agent.empty() || !wine || !prefix || !std::filesystem::is_regular_file(agent) ||
      !std::filesystem::is_directory(std::filesystem::path(prefix) / "drive_c")) {
    return {};
  }
  return {wine, agent};
}

std::string wine_path(const std::filesystem::path& unix_path) {
  // Wine maps drive Z: to the Unix root.
  std::string path = "Z:" + std::filesystem::absolute(unix_path).string();
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::filesystem::path wine_profile_folder() {
  const char* prefix = environment("WINEPREFIX");
  if (!prefix) return {};
  // Takes the first folder other than Public; the iteration order is unspecified, so the result is
  // only predictable with a single user.
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(prefix) / "drive_c" / "users")) {
    if (entry.is_directory() && entry.path().filename() != "Public") return entry.path();
  }
  return {};
}

}  // namespace lumivexora::test
