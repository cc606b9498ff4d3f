#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Private files: owner-only, replaced atomically, never seen torn. The calls that
// differ between systems live in private_file_posix.cpp and private_file_win.cpp.
namespace lumivexora::files {

// An open file the program writes, through the platform's own calls. Closed on destruction.
class FileHandle {
 public:
  FileHandle() = default;
  // Creates `path`, which must not exist yet: open for writing, owner-only (0600) before any
  // byte is written, not inherited by child processes. nullopt when something already has that
  // name. Throws std::system_error for any other failure.
  static std::optional<FileHandle> create_new(const std::filesystem::path& path);
  // Opens `path` for appending, creating it owner-only when missing; not inherited by child
  // processes. Throws std::system_error.
  static FileHandle open_append(const std::filesystem::path& path);
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : native_(other.native_) { other.native_ = kClosed; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool is_open() const { return native_ != kClosed; }
  // The descriptor, or the Windows HANDLE, for calls of the platform's own.
  std::intptr_t native() const { return native_; }
  // All the bytes, retrying short writes. Throws std::system_error.
  void write_all(std::string_view bytes);
  // Forces what was written to stable storage (fsync, FlushFileBuffers). Throws
  // std::system_error.
  void sync();
  // Forces the written bytes and the size to stable storage, not necessarily other metadata
  // (fdatasync where there is one). Throws std::system_error.
  void sync_data();
  // Current size in bytes. Throws std::system_error.
  std::uintmax_t size() const;
  // Cuts the file to `bytes`; an append handle goes on writing at the new end. Throws
  // std::system_error.
  void truncate(std::uintmax_t bytes);
  void close();

 private:
  static constexpr std::intptr_t kClosed = -1;
  explicit FileHandle(std::intptr_t native) : native_(native) {}
  std::intptr_t native_ = kClosed;  // a descriptor, or a Windows HANDLE
};

// Moves `from` over `to` in one atomic step, replacing it, and makes the move durable (the
// folder fsync'd; MOVEFILE_WRITE_THROUGH on Windows). Throws std::system_error; `to` is then
// untouched.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a new or renamed entry of `folder` durable (fsync of the folder where the system needs
// it). Failures are ignored: the entry exists, only its survival of a crash is less certain.
void sync_folder(const std::filesystem::path& folder) noexcept;

// Sets owner read and write only (0600). On Windows the file keeps the access of the folder it
// is in (the user's profile is the user's own). Throws std::system_error.
void make_private(const std::filesystem::path& path);

// A new private file named prefix + six unique letters or digits + suffix in `folder`, created
// as FileHandle::create_new creates. Throws std::system_error.
struct UniqueFile {
  FileHandle file;
  std::filesystem::path path;
};
UniqueFile create_unique_file(const std::filesystem::path& folder, std::string_view prefix,
                              std::string_view suffix);

// A new private file named as create_unique_file names it, open for writing; removed when the
// object goes unless it was moved over its target. Throws std::system_error.
class TempFile {
 public:
  TempFile(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void write_all(std::string_view bytes) { file_.write_all(bytes); }
  void sync() { file_.sync(); }
  void close() { file_.close(); }
  // Closes the file and moves it over `target` (replace_file); the file is no longer this
  // object's to remove.
  void replace(const std::filesystem::path& target);
  // Closes and deletes the file now; a file already gone is no error. Never throws.
  void remove() noexcept;

 private:
  std::filesystem::path path_;
  FileHandle file_;
};

// Replaces `path` with `bytes`: creates the missing parent folders, then a new temporary file
// named temp_prefix + unique characters + temp_suffix in the same folder (exclusive, 0600 before
// any byte is written), writes, syncs and moves it over `path` (replace_file).
// The temporary file never survives, on success or failure. Throws std::system_error; on
// failure the previous file is untouched.
void write_atomically(const std::filesystem::path& path, std::string_view bytes,
                      std::string_view temp_prefix, std::string_view temp_suffix = {});

// Writes `bytes` to a new file `path` that must not exist yet (owner-only from the start).
// Throws std::system_error, also when the name is taken.
void write_new_file(const std::filesystem::path& path, std::string_view bytes);

// The whole file, or nullopt when it is missing or cannot be read.
std::optional<std::string> read_all(const std::filesystem::path& path);

}  // namespace lumivexora::files
