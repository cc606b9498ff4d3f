#include "agent/agent_config.hpp"

#include "agent/build_config.hpp"
#include "common/ascii.hpp"
#include "common/platform.hpp"

namespace lumivexora::agent {
namespace {

std::filesystem::path home_directory() {
  return platform::home_directory();
}

// "~/print" becomes "print" under the home folder; "~bob/print" and "a/~" match neither test and
// stay as written.
std::filesystem::path expand_home(std::string_view path) {
  if (path == "~") return home_directory();
  if (path.starts_with("~/")) return home_directory() / platform::utf8_path(path.substr(2));
  return platform::utf8_path(path);
}

}  // namespace

std::optional<std::string> environment(const char* name) {
  return platform::environment(name);
}

std::set<std::string> default_allowed_origins() {
  return {"http://127.0.0.1:3000", "http://localhost:3000", build::site_origin,
          build::site_www_origin, build::portal_origin};
}

std::string platform_name() {
  // Asked once: every health answer reports it.
  static const std::string name = platform::os_name();
  return name;
}

std::string agent_version(std::string_view platform) {
  if (platform == "Darwin") return MACOS_AGENT_VERSION;
  if (platform == "Linux") return LINUX_AGENT_VERSION;
  if (platform == "Windows") return WINDOWS_AGENT_VERSION;
  return VERSION;
}

std::string agent_name(std::string_view platform) {
  if (platform == "Darwin" || platform == "Linux" || platform == "Windows") {
    return "Агент OSTRIVEL";
  }
  return "Lumivexora Печать";
}

std::filesystem::path application_data_dir(std::string_view platform) {
  if (auto configured = environment(contract::DATA_DIR_VARIABLE)) {
    const auto value = ascii::trim(*configured);
    if (!value.empty()) return expand_home(value);
  }
  if (platform == "Darwin") {
    return home_directory() / "Library" / "Application Support" / "Lumivexora Print";
  }
  if (platform == "Windows") {
    if (auto local = environment("LOCALAPPDATA")) {
      const auto value = ascii::trim(*local);
      if (!value.empty()) return platform::utf8_path(value) / "Lumivexora Print";
    }
  }
  return home_directory() / ".lumivexora-print";
}

std::set<std::string> parse_allowed_origins(std::optional<std::string_view> value) {
  if (!value || ascii::trim(*value).empty()) return default_allowed_origins();
  std::set<std::string> origins;
  std::string_view rest = *value;
  // "a/, ,b" splits into "a/", " " and "b", and is stored as "a" and "b". The last piece has no
  // comma, so substr(0, npos) takes the whole rest before the loop ends.
  while (true) {
    const size_t comma = rest.find(',');
    std::string_view piece = ascii::trim(rest.substr(0, comma));
    if (!piece.empty()) {
      while (!piece.empty() && piece.back() == '/') piece.remove_suffix(1);
      // An origin of slashes only trims to nothing after the blank check; it stays as "".
      origins.emplace(piece);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return origins;
}

std::set<std::string> allowed_origins() {
  const auto value = environment(contract::ALLOWED_ORIGINS_VARIABLE);
  return parse_allowed_origins(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

}  // namespace lumivexora::agent
