#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "agent/product_version.hpp"
#include "contract/agent_contract.hpp"

// The agent's identity and its configuration from the environment.
namespace lumivexora::agent {

inline constexpr const char* DEFAULT_HOST = "127.0.0.1";
inline constexpr std::uint16_t DEFAULT_PORT = contract::DEFAULT_PORT;
inline constexpr const char* MACOS_AGENT_VERSION = product::darwin_version;
inline constexpr const char* LINUX_AGENT_VERSION = product::linux_version;
inline constexpr const char* WINDOWS_AGENT_VERSION = product::windows_version;
inline constexpr const char* VERSION = product::other_version;

// The five origins admitted when LUMIVEXORA_ALLOWED_ORIGINS is blank.
std::set<std::string> default_allowed_origins();

// The operating-system name as the platform reports it: "Darwin", "Linux", "Windows", ...
std::string platform_name();

std::string agent_version(std::string_view platform = platform_name());
std::string agent_name(std::string_view platform = platform_name());

// The data folder (not created here).
std::filesystem::path application_data_dir(std::string_view platform = platform_name());

// LUMIVEXORA_ALLOWED_ORIGINS split at commas, trimmed, trailing "/" removed; defaults when blank.
std::set<std::string> allowed_origins();
std::set<std::string> parse_allowed_origins(std::optional<std::string_view> value);

// Value of an environment variable, nullopt when unset.
std::optional<std::string> environment(const char* name);

}  // namespace lumivexora::agent
