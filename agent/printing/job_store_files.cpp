#include "agent/printing/job_store_files.hpp"

#include <cmath>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>

#include "common/json.hpp"
#include "common/log.hpp"
#include "common/private_file.hpp"
#include "common/utf8.hpp"

namespace lumivexora::printing::job_files {
namespace {

namespace fs = std::filesystem;

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// "20261215T110512Z".
std::string utc_stamp(double now) {
  const auto seconds = static_cast<std::time_t>(std::floor(now));
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Keeps a file the store cannot use for whoever wants to look at it, instead of letting the next
// write replace it unseen.
void move_aside(const fs::path& file, const std::string& reason, double now,
                const std::string& consequence) {
  const std::string base = file.string() + ".damaged-" + utc_stamp(now);
  std::string target = base;
  for (int n = 2; present(target); ++n) target = base + "-" + std::to_string(n);
  std::error_code error;
  fs::rename(file, target, error);
  if (error) {
    log::error("Job store file " + file.string() + " is damaged (" + reason +
               ") and could not be moved aside: " + error.message() + "; " + consequence);
    return;
  }
  try {
    files::make_private(target);
  } catch (const std::system_error& e) {
    log::warning(std::string("Could not make ") + target + " private: " + e.what());
  }
  log::warning("Job store file " + file.string() + " is damaged (" + reason + "); moved it to " +
               target + ", " + consequence);
}

// Why a snapshot cannot be used, or nullopt when it can; fills `jobs` then.
std::optional<std::string> read_snapshot(const fs::path& snapshot, boost::json::object& jobs,
                                         std::uintmax_t& bytes) {
  const std::optional<std::string> text = files::read_all(snapshot);
  if (!text) return "cannot be read";
  if (!utf8::is_valid(*text)) return "not UTF-8";
  boost::json::value value;
  try {
    value = json::parse(*text);
  } catch (const json::ParseError& e) {
    return std::string("not JSON: ") + e.what();
  }
  if (!value.is_object()) return "not a JSON object";
  // Members that are not records are foreign and dropped; the rest is a usable store.
  for (auto& member : value.get_object()) {
    if (member.value().is_object()) jobs.emplace(member.key(), std::move(member.value()));
  }
  bytes = text->size();
  return std::nullopt;
}

// One line of the log, {"<id>":record}, replayed over `jobs`; false when it is not such a line.
bool replay_line(std::string_view line, boost::json::object& jobs) {
  if (!utf8::is_valid(line)) return false;
  boost::json::value value;
  try {
    value = json::parse(line);
  } catch (const json::ParseError&) {
    return false;
  }
  if (!value.is_object() || value.get_object().size() != 1) return false;
  auto& change = *value.get_object().begin();
  if (!change.value().is_object()) return false;
  // Assignment through the existing slot keeps the id where it was first stored.
  jobs[change.key()] = std::move(change.value());
  return true;
}

void replay_log(const fs::path& log, double now, Loaded& loaded) {
  const std::optional<std::string> text = files::read_all(log);
  if (!text) {
    move_aside(log, "cannot be read", now, "its changes are lost");
    loaded.log_moved_aside = true;
    return;
  }
  size_t readable = 0;
  while (readable < text->size()) {
    const size_t end = text->find('\n', readable);
    if (end == std::string::npos) break;
    if (!replay_line(std::string_view(*text).substr(readable, end - readable), loaded.jobs)) break;
    readable = end + 1;
  }
  loaded.log_bytes = readable;
  if (readable == text->size()) return;

  // What a crash leaves is at most one unfinished line at the end; anything beyond the first bad
  // line is damage.
  const size_t line_end = text->find('\n', readable);
  const bool torn_tail = line_end == std::string::npos || line_end + 1 == text->size();
  if (torn_tail) {
    std::error_code error;
    fs::resize_file(log, readable, error);
    if (error) {
      log::warning("Could not cut the unfinished last line off " + log.string() + ": " +
                   error.message());
    }
    log::info("Ignored an unfinished last line of " + std::to_string(text->size() - readable) +
              " bytes in " + log.string());
    return;
  }
  move_aside(log, "unreadable line after " + std::to_string(readable) + " bytes", now,
             "keeping the changes before it");
  loaded.log_bytes = 0;
  loaded.log_moved_aside = true;
}

}  // namespace

Loaded load(const fs::path& snapshot, const fs::path& log, double now) {
  Loaded loaded;
  if (present(snapshot)) {
    if (const auto damage = read_snapshot(snapshot, loaded.jobs, loaded.snapshot_bytes)) {
      loaded.jobs.clear();
      move_aside(snapshot, *damage, now, "starting with an empty job store");
      // The log only makes sense on top of its snapshot.
      if (present(log))
        move_aside(log, "it belongs to a damaged " + snapshot.filename().string(), now,
                   "starting with an empty job store");
      return loaded;
    }
  }
  if (present(log)) replay_log(log, now, loaded);
  return loaded;
}

std::size_t remove_temporaries(const fs::path& folder, std::string_view prefix) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + 5 || !name.starts_with(prefix) || !name.ends_with(".json")) {
      continue;
    }
    std::error_code removal;
    if (!it->is_regular_file(removal)) continue;
    if (fs::remove(it->path(), removal)) ++removed;
  }
  if (removed > 0) {
    log::info("Removed " + std::to_string(removed) + " leftover temporary job store file" +
              (removed == 1 ? "" : "s") + " from " + folder.string());
  }
  return removed;
}

}  // namespace lumivexora::printing::job_files
