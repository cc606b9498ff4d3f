/*
 * Reads and writes the signing service's JSON files through the common file helpers; writing lets
 * failures out as exceptions, reading answers them with an empty object.
 */
#include "agent/signing/signing_files.hpp"

#include "common/json.hpp"
#include "common/log.hpp"
#include "common/private_file.hpp"

namespace lumivexora::signing {

void private_file(const std::filesystem::path& path) {
  files::make_private(path);
}

// The text is complete before the file helper is called, so a failed serialisation leaves the old
// file as it was.
void atomic_json(const std::filesystem::path& path, const boost::json::value& value) {
  files::write_atomically(path, json::to_text(value), ".ostrivel-");
}

// An exception leaving a noexcept function ends the process, so the outer handler also covers the
// logging.
boost::json::object read_json_object(const std::filesystem::path& path) noexcept {
  try {
    const auto damaged = [&](const std::string& reason) {
      log::warning("OSTRIVEL ignoring the damaged file " + path.string() + ": " + reason);
    };
    const auto bytes = files::read_all(path);
    if (!bytes) {
      // An absent file is normal and gives no warning; the error_code overload keeps the check
      // itself from throwing.
      std::error_code ignored;
      if (std::filesystem::exists(path, ignored)) damaged("it cannot be read");
      return {};
    }
    try {
      boost::json::value value = json::parse(*bytes);
      if (value.is_object()) return std::move(value.as_object());
      damaged("it holds no JSON object");
    } catch (const json::ParseError& error) {
      damaged(error.what());
    }
    return {};
  } catch (...) {
    // Out of memory or a file that vanished mid-read: a damaged file reads as empty.
    return {};
  }
}

}  // namespace lumivexora::signing
