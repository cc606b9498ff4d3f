/*
 * Creates private files under unique names and puts finished content in place. write_atomically
 * goes through a TempFile: the bytes are written and synced under a temporary name and then moved
 * over the target, and the destructor deletes the file if any step throws. TempFile gets its name
 * and handle from create_unique_file, where a non-empty path_ marks a file still to be removed.
 */
#include "common/private_file.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "common/crypto.hpp"
#include "common/platform.hpp"

namespace lumivexora::files {
namespace {

// Six letters or digits, as mkstemps makes them: 62^6 names, so a clash with a leftover file is
// rare and retried.
std::string unique_part() {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (const char byte : crypto::random_bytes(6)) {
    // The cast keeps the index from going negative, and the -1 leaves out the terminating NUL:
    // byte 63 gives 63 % 62 = 1, "B".
    out += alphabet[static_cast<unsigned char>(byte) % (sizeof alphabet - 1)];
  }
  return out;
}

}  // namespace

FileHandle::~FileHandle() {
  close();
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed first, or it would leak; the self-assignment test keeps it
    // from closing the one being kept.
    close();
    native_ = other.native_;
    other.native_ = kClosed;
  }
  return *this;
}

UniqueFile create_unique_file(const std::filesystem::path& folder, std::string_view prefix,
                              std::string_view suffix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    name += unique_part();
    name += suffix;
    auto candidate = folder / platform::utf8_path(name);
    // Only a taken name leads to another attempt; other failures leave as exceptions from
    // create_new.
    if (auto file = FileHandle::create_new(candidate)) {
      return UniqueFile{std::move(*file), std::move(candidate)};
    }
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists),
                          "create temporary file in " + folder.string());
}

TempFile::TempFile(const std::filesystem::path& folder, std::string_view prefix,
                   std::string_view suffix) {
  UniqueFile made = create_unique_file(folder, prefix, suffix);
  file_ = std::move(made.file);
  path_ = std::move(made.path);
}

TempFile::~TempFile() {
  remove();
}

void TempFile::replace(const std::filesystem::path& target) {
  file_.close();
  replace_file(path_, target);
  // Cleared only after the move succeeded. If replace_file throws, path_ still names the temporary
  // file and the destructor removes it.
  path_.clear();
}

void TempFile::remove() noexcept {
  file_.close();
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  path_.clear();
}

void write_atomically(const std::filesystem::path& path, std::string_view bytes,
                      std::string_view temp_prefix, std::string_view temp_suffix) {
  std::filesystem::path folder = path.parent_path();
  // A bare file name has an empty parent, which create_directories would not accept.
  if (folder.empty()) folder = ".";
  std::filesystem::create_directories(folder);
  TempFile temp(folder, temp_prefix, temp_suffix);
  temp.write_all(bytes);
  // Must come before the move: otherwise a crash could leave the target name on incomplete
  // content.
  temp.sync();
  temp.replace(path);
}

void write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  auto file = FileHandle::create_new(path);
  if (!file) {
    throw std::system_error(std::make_error_code(std::errc::file_exists),
                            "create " + path.string());
  }
  // Cleanup starts only once this call has created the file, so a file that already had the name
  // is not deleted.
  try {
    file->write_all(bytes);
    file->close();
  } catch (...) {
    file->close();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    throw;
  }
}

std::optional<std::string> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  // An empty file sets the fail bit on buffer, not on in, so the result is an empty string and not
  // nullopt.
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buffer).str();
}

}  // namespace lumivexora::files
