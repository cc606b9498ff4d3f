#include "agent/printing/job_store.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "agent/printing/job_ids.hpp"
#include "agent/printing/job_store_files.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/private_file.hpp"

namespace lumivexora::printing {
namespace {

constexpr double RETENTION_SECONDS = 30 * 24 * 3600.0;
// The snapshot is written in pieces of about this size, never built whole: a fold on a
// connection thread would otherwise leave a snapshot-sized block in that thread's heap.
constexpr std::size_t SNAPSHOT_PIECE_BYTES = std::size_t{64} * 1024;

// One member of the snapshot's object, `"id":{...}`, exactly as the whole-object writer puts it.
std::string member_text(const std::string& job_id, const boost::json::object& record) {
  std::string text = json::to_text(boost::json::object{{job_id, record}});
  return text.substr(1, text.size() - 2);
}

// A record that no longer guards anything: its job ended (printed, cancelled or failed) and
// nobody has touched it for the retention time. A record without a readable time is kept.
bool expired(const boost::json::object& record, double now) {
  const auto* status = record.if_contains("status");
  if (!status || !status->is_string()) return false;
  const std::string_view state = status->get_string();
  if (state != "complete" && state != "cancelled" && state != "error") return false;
  const auto* updated = record.if_contains("updatedAt");
  if (!updated || !updated->is_number()) return false;
  return updated->to_number<double>() < now - RETENTION_SECONDS;
}

}  // namespace

JobStore::JobStore(std::filesystem::path path, JobStoreOptions options)
    : path_(std::move(path)),
      log_path_(path_.parent_path() / (path_.stem().string() + ".log")),
      clock_(options.clock ? *options.clock : system_clock()),
      min_fold_bytes_(options.min_fold_bytes) {
  const std::filesystem::path folder = path_.parent_path().empty() ? "." : path_.parent_path();
  job_files::remove_temporaries(folder, path_.stem().string() + "-");
  job_files::Loaded loaded = job_files::load(path_, log_path_, clock_.now());
  jobs_ = std::move(loaded.jobs);
  snapshot_bytes_ = loaded.snapshot_bytes;
  log_bytes_ = loaded.log_bytes;
  const std::size_t forgotten = forget_expired();
  index_keys();
  for (const auto& member : jobs_) {
    const std::string id(member.key());
    member_text_[id] = member_text(id, member.value().get_object());
  }
  // The changes read from a damaged log exist only in memory now; and a store that has just
  // forgotten most of its records (say, a year of history written by an earlier version) is
  // better shrunk on disk now than after as many bytes of changes as it held.
  if (loaded.log_moved_aside || forgotten > jobs_.size()) {
    try {
      fold();
    } catch (const std::system_error& e) {
      log::warning(std::string("Could not rewrite the job store at start: ") + e.what() +
                   "; it is written with the next change");
      if (loaded.log_moved_aside) {
        for (const auto& member : jobs_) unlogged_.emplace_back(member.key());
      }
    }
  }
}

JobStore::~JobStore() = default;

// What restores memory after changes that could not be written.
struct JobStore::Undo {
  struct Entry {
    std::string key;
    std::optional<boost::json::object> record;  // nullopt: the record was new
    std::string text;
  };
  std::vector<Entry> entries;             // in the order of the changes
  std::vector<std::string> new_unlogged;  // keys these changes added to unlogged_
};

const std::string* JobStore::stored_key(const std::string& job_id) const {
  const auto it = key_of_.find(job_key(job_id));
  return it == key_of_.end() ? nullptr : &it->second;
}

std::optional<boost::json::object> JobStore::get(const std::string& job_id) const {
  std::lock_guard lock(mutex_);
  const std::string* key = stored_key(job_id);
  if (!key) return std::nullopt;
  return jobs_.at(*key).get_object();
}

template <typename Apply>
bool JobStore::change(const std::string& job_id, bool create, Undo& undo, Apply&& apply) {
  const std::string* found = stored_key(job_id);
  if (!found && !create) return false;
  const std::string key = found ? *found : job_id;
  Undo::Entry entry{key, std::nullopt, {}};
  if (found) {
    entry.record = jobs_.at(key).get_object();
    entry.text = member_text_.at(key);
  } else {
    key_of_.emplace(job_key(key), key);
  }
  // Assignment through the existing slot keeps the id at the place where it was first stored.
  boost::json::value& slot = jobs_[key];
  if (!found) slot = boost::json::object();
  apply(slot.get_object());
  member_text_[key] = member_text(key, slot.get_object());
  undo.entries.push_back(std::move(entry));
  note_change(key, &undo);
  return true;
}

boost::json::object JobStore::put(const std::string& job_id, const boost::json::object& job,
                                  Unwritten unwritten) {
  std::lock_guard lock(mutex_);
  Undo undo;
  boost::json::object stored;
  change(job_id, true, undo, [&](boost::json::object& record) {
    record = job;
    stored = record;
  });
  commit(undo, unwritten);
  return stored;
}

std::optional<boost::json::object> JobStore::update(const std::string& job_id,
                                                    const boost::json::object& changes,
                                                    Unwritten unwritten) {
  std::lock_guard lock(mutex_);
  Undo undo;
  boost::json::object stored;
  const bool found = change(job_id, false, undo, [&](boost::json::object& record) {
    for (const auto& member : changes) record[member.key()] = member.value();
    stored = record;
  });
  if (!found) return std::nullopt;
  commit(undo, unwritten);
  return stored;
}

void JobStore::update_all(const std::vector<std::pair<std::string, boost::json::object>>& changes,
                          Unwritten unwritten) {
  std::lock_guard lock(mutex_);
  Undo undo;
  for (const auto& entry : changes) {
    change(entry.first, false, undo, [&](boost::json::object& record) {
      for (const auto& member : entry.second) record[member.key()] = member.value();
    });
  }
  if (!undo.entries.empty()) commit(undo, unwritten);
}

std::size_t JobStore::size() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void JobStore::compact() {
  std::lock_guard lock(mutex_);
  fold();
}

void JobStore::note_change(const std::string& key, Undo* undo) {
  if (std::find(unlogged_.begin(), unlogged_.end(), key) == unlogged_.end()) {
    unlogged_.push_back(key);
    if (undo) undo->new_unlogged.push_back(key);
  }
}

void JobStore::commit(Undo& undo, Unwritten unwritten) {
  try {
    append_unlogged();
  } catch (...) {
    if (unwritten == Unwritten::roll_back) {
      // Newest first, so that a record changed twice ends as it began; a new record is the
      // last member, so taking it out keeps the order of the others.
      for (auto entry = undo.entries.rbegin(); entry != undo.entries.rend(); ++entry) {
        if (entry->record) {
          jobs_[entry->key] = std::move(*entry->record);
          member_text_[entry->key] = std::move(entry->text);
        } else {
          jobs_.erase(jobs_.find(entry->key));
          member_text_.erase(entry->key);
          key_of_.erase(job_key(entry->key));
        }
      }
      for (const auto& key : undo.new_unlogged) {
        unlogged_.erase(std::remove(unlogged_.begin(), unlogged_.end(), key), unlogged_.end());
      }
    }
    throw;
  }
  if (log_bytes_ <= std::max(snapshot_bytes_, min_fold_bytes_)) return;
  try {
    fold();
  } catch (const std::system_error& e) {
    // The change itself is safe in the log; folding is tried again after the next one.
    log::warning(std::string("Could not fold the job store's change log: ") + e.what());
  }
}

void JobStore::append_unlogged() {
  if (unlogged_.empty()) return;
  std::string lines;
  for (const auto& id : unlogged_) {
    const auto text = member_text_.find(id);
    if (text == member_text_.end()) continue;  // forgotten since
    lines += '{';
    lines += text->second;
    lines += "}\n";
  }
  if (!log_.is_open()) open_log();
  try {
    log_.write_all(lines);
    log_.sync_data();
  } catch (...) {
    // A partial line would swallow the next one; cut the log back to what was confirmed.
    try {
      log_.truncate(log_bytes_);
    } catch (const std::system_error& e) {
      log::warning("Could not cut back " + log_path_.string() + ": " + e.what());
    }
    throw;
  }
  log_bytes_ += lines.size();
  unlogged_.clear();
}

void JobStore::open_log() {
  const std::filesystem::path folder =
      log_path_.parent_path().empty() ? "." : log_path_.parent_path();
  std::filesystem::create_directories(folder);
  std::error_code missing;
  const bool existed = std::filesystem::exists(log_path_, missing);
  files::FileHandle file = files::FileHandle::open_append(log_path_);
  log_bytes_ = file.size();
  log_ = std::move(file);
  // A new log's name must survive a crash as well as its lines.
  if (!existed) files::sync_folder(folder);
}

// Replaces the snapshot with every record and empties the log. Until the log is emptied a
// restart replays it over the new snapshot, which changes nothing: each id's last line in the
// log is the state the snapshot holds.
void JobStore::fold() {
  if (!unlogged_.empty()) {
    try {
      append_unlogged();
    } catch (const std::system_error&) {
      // The snapshot below carries these changes all the same.
    }
  }
  if (forget_expired() > 0) index_keys();
  write_snapshot();
  unlogged_.clear();
  std::error_code missing;
  if (!log_.is_open() && !std::filesystem::exists(log_path_, missing)) {
    log_bytes_ = 0;
    return;
  }
  try {
    if (log_.is_open()) {
      log_.truncate(0);
      log_bytes_ = 0;
      log_.sync_data();
    } else {
      std::filesystem::resize_file(log_path_, 0);
      log_bytes_ = 0;
    }
  } catch (const std::exception& e) {
    log::warning("Could not empty " + log_path_.string() + ": " + e.what());
  }
}

std::size_t JobStore::forget_expired() {
  const double now = clock_.now();
  const bool any = std::any_of(jobs_.begin(), jobs_.end(), [&](const auto& member) {
    return expired(member.value().get_object(), now);
  });
  if (!any) return 0;
  // Rebuilt rather than erased in place, which would not keep the order of the others.
  boost::json::object kept;
  kept.reserve(jobs_.size());
  std::size_t forgotten = 0;
  for (auto& member : jobs_) {
    if (expired(member.value().get_object(), now)) {
      if (const auto text = member_text_.find(std::string_view(member.key()));
          text != member_text_.end()) {
        member_text_.erase(text);
      }
      ++forgotten;
      continue;
    }
    kept.emplace(member.key(), std::move(member.value()));
  }
  jobs_ = std::move(kept);
  log::info("Forgot " + std::to_string(forgotten) + " finished print job" +
            (forgotten == 1 ? "" : "s") + " older than 30 days");
  return forgotten;
}

void JobStore::index_keys() {
  key_of_.clear();
  // Should a store hold the same id in two spellings (written before ids were matched without
  // regard to case), the first one stored is the job's record.
  for (const auto& member : jobs_) {
    key_of_.try_emplace(job_key(member.key()), std::string(member.key()));
  }
}

void JobStore::write_snapshot() {
  const std::filesystem::path folder = path_.parent_path().empty() ? "." : path_.parent_path();
  std::filesystem::create_directories(folder);
  files::TempFile temp(folder, path_.stem().string() + "-", ".json");
  std::string piece = "{";
  piece.reserve(SNAPSHOT_PIECE_BYTES);
  std::uintmax_t written = 0;
  const auto flush = [&] {
    temp.write_all(piece);
    written += piece.size();
    piece.clear();
  };
  bool first = true;
  for (const auto& member : jobs_) {
    const std::string& text = member_text_.find(std::string_view(member.key()))->second;
    if (piece.size() + text.size() + 1 > SNAPSHOT_PIECE_BYTES) flush();
    if (!first) piece += ',';
    first = false;
    piece += text;
  }
  piece += '}';
  flush();
  temp.sync();
  temp.replace(path_);
  snapshot_bytes_ = written;
}

}  // namespace lumivexora::printing
