/*
 * Converts between UTF-8 text and paths through char8_t strings, which std::filesystem takes as
 * UTF-8 on every platform.
 */
#include "common/platform.hpp"

namespace lumivexora::platform {

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace lumivexora::platform
