#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The Windows agent of this run (cross-compiled with MinGW-w64 by scripts/test.sh) under Wine, in
// the scratch prefix of scripts/test-env/start.sh.
namespace lumivexora::test {

// wine64 and the agent's .exe; empty when this run has no Windows agent, no Wine or no prefix.
std::vector<std::string> windows_agent_command();

// A Unix path as the Windows agent sees it under Wine ("Z:\tmp\x" for /tmp/x).
std::string wine_path(const std::filesystem::path& unix_path);

// The Wine user's profile folder inside the prefix (drive_c/users/<name>).
std::filesystem::path wine_profile_folder();

}  // namespace lumivexora::test
