#include "agent/printing/payload_files.hpp"

#include <system_error>

#include "agent/printing/payload_hold.hpp"
#include "agent/printing/payload_validation.hpp"
#include "common/ascii.hpp"
#include "common/log.hpp"

namespace lumivexora::printing {
namespace {

// "lumivexora-" + six unique characters (files::create_unique_file) + one of the payload
// suffixes.
bool is_payload_name(std::string_view name) {
  if (!name.starts_with(PAYLOAD_FILE_PREFIX)) return false;
  name.remove_prefix(PAYLOAD_FILE_PREFIX.size());
  if (name.size() < 7) return false;
  for (const char c : name.substr(0, 6)) {
    if (!ascii::is_letter(c) && !ascii::is_digit(c)) return false;
  }
  const std::string_view suffix = name.substr(6);
  for (const PrintFormat& format : PRINT_FORMATS) {
    if (suffix == format.suffix) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<PayloadFiles::File> PayloadFiles::write(std::string_view suffix,
                                                        std::span<const std::byte> payload) {
  const std::filesystem::path folder =
      folder_.empty() ? std::filesystem::temp_directory_path() : folder_;
  std::unique_ptr<File> file;
  {
    // Made and listed in one step under the lock: a stop's discard_all() either finds the file
    // listed or comes first, and then no file is made at all.
    std::lock_guard lock(mutex_);
    if (discarded_) {
      throw std::system_error(std::make_error_code(std::errc::operation_canceled),
                              "the agent is stopping");
    }
    files::UniqueFile made = files::create_unique_file(folder, PAYLOAD_FILE_PREFIX, suffix);
    while (!hold_payload_file(made.file, made.path)) {
      made = files::create_unique_file(folder, PAYLOAD_FILE_PREFIX, suffix);
    }
    file.reset(new File(*this, std::move(made.file), std::move(made.path)));
    live_.insert(file.get());
  }
  file->handle_.write_all(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  file->handle_.sync();
  return file;
}

PayloadFiles::File::~File() {
  remove();
}

void PayloadFiles::File::remove() {
  // Removed while still open: on Windows the name goes once the handle is closed just after.
  owner_.forget(*this);
  handle_.close();
}

void PayloadFiles::forget(File& file) {
  std::lock_guard lock(mutex_);
  // Not listed any more: discard_all() removed it already.
  if (live_.erase(&file) > 0) {
    std::error_code ignored;
    std::filesystem::remove(file.path_, ignored);
  }
}

size_t PayloadFiles::discard_all() {
  std::lock_guard lock(mutex_);
  discarded_ = true;
  size_t removed = 0;
  for (File* file : live_) {
    std::error_code ec;
    if (std::filesystem::remove(file->path_, ec)) ++removed;
  }
  live_.clear();
  return removed;
}

size_t remove_leftover_payloads(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) {
    log::warning("Could not look for leftover payload files in " + folder.string() + ": " +
                 ec.message());
    return 0;
  }
  size_t removed = 0;
  for (const auto& entry : entries) {
    if (!is_payload_name(entry.path().filename().string())) continue;
    if (remove_unheld_payload_file(entry.path())) ++removed;
  }
  return removed;
}

}  // namespace lumivexora::printing
