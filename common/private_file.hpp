#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Private files of the agent: owner-only, replaced atomically, never seen torn.
namespace lumivexora::files {

// Sets owner read and write only (0600). Throws std::system_error.
void make_private(const std::filesystem::path& path);

// Replaces `path` with `bytes`: creates the missing parent folders, then a new temporary file
// named temp_prefix + unique characters + temp_suffix in the same folder (exclusive, 0600 before
// any byte is written), writes, fsyncs, renames it over `path` and fsyncs the folder.
// The temporary file never survives, on success or failure. Throws std::system_error; on
// failure the previous file is untouched.
void write_atomically(const std::filesystem::path& path, std::string_view bytes,
                      std::string_view temp_prefix, std::string_view temp_suffix = {});

// The whole file, or nullopt when it is missing or cannot be read.
std::optional<std::string> read_all(const std::filesystem::path& path);

// A file in `folder` named prefix + unique characters + suffix, created exclusively with mode
// 0600 and open for writing. Close it with ::close. Throws std::system_error.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
};
TempFile create_temp_file(const std::filesystem::path& folder, std::string_view prefix,
                          std::string_view suffix);

// Writes all bytes to a descriptor, retrying short writes and EINTR. Throws std::system_error.
void write_all(int fd, std::string_view bytes);

}  // namespace lumivexora::files
