#include "agent/signing/signing_files.hpp"

#include "common/json.hpp"
#include "common/private_file.hpp"

namespace lumivexora::signing {

void private_file(const std::filesystem::path& path) {
  files::make_private(path);
}

void atomic_json(const std::filesystem::path& path, const boost::json::value& value) {
  files::write_atomically(path, json::to_text(value), ".ostrivel-");
}

boost::json::object read_json_object(const std::filesystem::path& path) noexcept {
  try {
    const auto bytes = files::read_all(path);
    if (!bytes) return {};
    return json::parse_object_or_empty(*bytes);
  } catch (...) {
    // Out of memory or a file that vanished mid-read: a damaged file reads as empty.
    return {};
  }
}

}  // namespace lumivexora::signing
