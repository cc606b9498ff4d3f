#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string_view>

#include "common/private_file.hpp"

// The payload files of label jobs: the private copy the print queue reads while a job is handed
// over. None may outlive the hand-over, not even when the agent is stopped or killed meanwhile.
namespace lumivexora::printing {

// Payload files are named "lumivexora-", six characters and the format's suffix (".tspl", ...).
inline constexpr std::string_view PAYLOAD_FILE_PREFIX = "lumivexora-";

class PayloadFiles {
 public:
  // `folder` empty: the system temporary folder (TMPDIR), looked up at each use.
  explicit PayloadFiles(std::filesystem::path folder = {}) : folder_(std::move(folder)) {}
  PayloadFiles(const PayloadFiles&) = delete;
  PayloadFiles& operator=(const PayloadFiles&) = delete;

  // One payload file; removed when destroyed (a file already gone is no error).
  class File {
   public:
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    const std::filesystem::path& path() const { return path_; }
    void remove();

   private:
    friend class PayloadFiles;
    File(PayloadFiles& owner, files::FileHandle handle, std::filesystem::path path)
        : owner_(owner), handle_(std::move(handle)), path_(std::move(path)) {}
    PayloadFiles& owner_;
    files::FileHandle handle_;  // kept open, and held, until the file is removed
    const std::filesystem::path path_;
  };

  // Writes `payload` to a new file created exclusively with mode 0600 and forced to disk. The
  // file stays held (payload_hold.hpp) while it lives, so that an agent starting meanwhile does
  // not take it for a leftover. Throws std::system_error, also once discard_all() has run.
  std::unique_ptr<File> write(std::string_view suffix, std::span<const std::byte> payload);

  // Removes every payload file still being handed over and refuses new ones; for shutdown, when
  // the submissions could not finish in time. Returns how many were removed.
  size_t discard_all();

 private:
  void forget(File& file);

  const std::filesystem::path folder_;
  std::mutex mutex_;
  std::set<File*> live_;
  bool discarded_ = false;
};

// Removes the payload files in `folder` that an agent of this user left behind (a kill while a job
// was handed over): regular files owned by this user, named as above with one of the six
// suffixes, that no running agent holds. Returns how many were removed; a file that cannot be
// removed is logged and left.
size_t remove_leftover_payloads(const std::filesystem::path& folder);

}  // namespace lumivexora::printing
