#include "agent/printing/job_store.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "agent/printing/job_store_files.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/private_file.hpp"

namespace lumivexora::printing {
namespace {

constexpr double RETENTION_SECONDS = 30 * 24 * 3600.0;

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

std::optional<boost::json::object> JobStore::get(const std::string& job_id) const {
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return std::nullopt;
  return it->value().get_object();
}

boost::json::object JobStore::put(const std::string& job_id, const boost::json::object& job) {
  std::lock_guard lock(mutex_);
  // Assignment through the existing slot keeps the id at the place where it was first stored.
  jobs_[job_id] = job;
  member_text_[job_id] = member_text(job_id, job);
  record_change(job_id);
  return job;
}

std::optional<boost::json::object> JobStore::update(const std::string& job_id,
                                                    const boost::json::object& changes) {
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return std::nullopt;
  boost::json::object& record = it->value().get_object();
  for (const auto& change : changes) record[change.key()] = change.value();
  member_text_[job_id] = member_text(job_id, record);
  boost::json::object copy = record;
  record_change(job_id);
  return copy;
}

void JobStore::update_all(const std::vector<std::pair<std::string, boost::json::object>>& changes) {
  std::lock_guard lock(mutex_);
  bool changed = false;
  for (const auto& [job_id, members] : changes) {
    const auto it = jobs_.find(job_id);
    if (it == jobs_.end()) continue;
    boost::json::object& record = it->value().get_object();
    for (const auto& change : members) record[change.key()] = change.value();
    member_text_[job_id] = member_text(job_id, record);
    note_change(job_id);
    changed = true;
  }
  if (changed) commit_changes();
}

std::size_t JobStore::size() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void JobStore::compact() {
  std::lock_guard lock(mutex_);
  fold();
}

void JobStore::record_change(const std::string& job_id) {
  note_change(job_id);
  commit_changes();
}

void JobStore::note_change(const std::string& job_id) {
  if (std::find(unlogged_.begin(), unlogged_.end(), job_id) == unlogged_.end()) {
    unlogged_.push_back(job_id);
  }
}

void JobStore::commit_changes() {
  append_unlogged();
  if (log_bytes_ <= std::max(snapshot_bytes_, min_fold_bytes_)) return;
  try {
    fold();
  } catch (const std::system_error& e) {
    // The change itself is safe in the log; folding is tried again after the next one.
    log::warning(std::string("Could not fold the job store's change log: ") + e.what());
  }
}

// Writes the current record of every id whose change the log still lacks, as one write and one
// fsync: after it returns, a restart loads these changes.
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
  forget_expired();
  const std::string text = snapshot_text();
  files::write_atomically(path_, text, path_.stem().string() + "-", ".json");
  snapshot_bytes_ = text.size();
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
      member_text_.erase(std::string(member.key()));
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

std::string JobStore::snapshot_text() const {
  std::size_t size = 2;
  for (const auto& [id, text] : member_text_) size += text.size() + 1;
  std::string file;
  file.reserve(size);
  file += '{';
  for (const auto& member : jobs_) {
    if (file.size() > 1) file += ',';
    file += member_text_.at(std::string(member.key()));
  }
  file += '}';
  return file;
}

}  // namespace lumivexora::printing
