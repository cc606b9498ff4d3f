#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <filesystem>

// The signing service's private JSON files in the agent's data folder.
namespace lumivexora::signing {

// File names inside the data folder.
inline constexpr char SIGNING_CONFIG_FILE[] = "ostrivel-signing.json";
inline constexpr char SIGNATURES_FILE[] = "ostrivel-signatures.json";
inline constexpr char PAIRING_FILE[] = "ostrivel-pairing.json";

// Makes a file readable and writable by its owner only. Throws std::system_error.
void private_file(const std::filesystem::path& path);

// Replaces `path` with `value` as compact UTF-8 JSON: a ".ostrivel-" temporary file in the same
// folder (private before the first byte, fsync'd), renamed over `path`. Creates missing parent
// folders. Throws std::system_error; then the previous file is untouched and no temporary file
// is left behind.
void atomic_json(const std::filesystem::path& path, const boost::json::value& value);

// The JSON object stored in `path`. A missing, unreadable or damaged file, or one holding
// anything but an object, reads as an empty object; all but a missing file with a warning in the
// log. Never fails.
boost::json::object read_json_object(const std::filesystem::path& path) noexcept;

}  // namespace lumivexora::signing
