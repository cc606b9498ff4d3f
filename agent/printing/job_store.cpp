#include "agent/printing/job_store.hpp"

#include <algorithm>
#include <boost/json/object.hpp>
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
std::string member_text(std::string_view key, boost::json::object record) {
  boost::json::object member;
  member.emplace(key, std::move(record));
  std::string text = json::to_text(member);
  return text.substr(1, text.size() - 2);
}

// A record that no longer guards anything: its job ended (printed, cancelled or failed) and
// nobody has touched it for the retention time. A record without a time (0) is kept.
bool expired(const JobRecord& record, double now) {
  return is_final(record.status) && record.updated_at > 0 &&
         record.updated_at < now - RETENTION_SECONDS;
}

void add_line(std::string& lines, const std::string& text) {
  lines += '{';
  lines += text;
  lines += "}\n";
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
  snapshot_bytes_ = loaded.snapshot_bytes;
  log_bytes_ = loaded.log_bytes;
  entries_.reserve(loaded.jobs.size());
  for (auto& member : loaded.jobs) {
    const boost::json::object& object = member.value().get_object();
    // The text as read, so that a record nobody changes is written back as it was.
    entries_.push_back({std::string(member.key()), job_record_from_json(object),
                        member_text(member.key(), object)});
    // Freed at once, so that the next entries reuse its memory.
    member.value() = nullptr;
  }
  loaded.jobs = {};
  index_keys();
  const std::size_t forgotten = forget_expired();
  // The changes read from a damaged log exist only in memory now; and a store that has just
  // forgotten most of its records (say, a year of history written by an earlier version) is
  // better shrunk on disk now than after as many bytes of changes as it held.
  if (loaded.log_moved_aside || forgotten > entries_.size()) {
    try {
      fold();
    } catch (const std::system_error& e) {
      log::warning(std::string("Could not rewrite the job store at start: ") + e.what() +
                   "; it is written with the next change");
      if (loaded.log_moved_aside) {
        for (const auto& entry : entries_) unlogged_.push_back(entry.key);
      }
    }
  }
}

JobStore::~JobStore() = default;

// Changes computed from the records, not yet written nor shown to readers.
struct JobStore::Staged {
  struct Change {
    std::string key;                   // the id the record is (or will be) stored under
    std::string lower;                 // its lower-case form
    std::optional<std::size_t> place;  // in entries_; nullopt for a new id
    JobRecord record;
    std::string text;
  };
  std::vector<Change> changes;  // one per id, in the order of their first change
  std::unordered_map<std::string, std::size_t> of_key;  // lower-case id -> its change
};

const JobStore::Entry* JobStore::find(const std::string& job_id) const {
  const auto it = index_.find(job_key(job_id));
  return it == index_.end() ? nullptr : &entries_[it->second];
}

std::optional<JobRecord> JobStore::get(const std::string& job_id) const {
  const std::string key = job_key(job_id);
  std::lock_guard lock(state_mutex_);
  const auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return entries_[it->second].record;
}

template <typename Apply>
bool JobStore::stage(Staged& staged, const std::string& job_id, bool create, Apply&& apply) const {
  std::string lower = job_key(job_id);
  if (const auto earlier = staged.of_key.find(lower); earlier != staged.of_key.end()) {
    apply(staged.changes[earlier->second].record);
    return true;
  }
  const auto found = index_.find(lower);
  if (found == index_.end() && !create) return false;
  Staged::Change change;
  if (found != index_.end()) {
    const Entry& entry = entries_[found->second];
    change.key = entry.key;
    change.place = found->second;
    change.record = entry.record;
  } else {
    change.key = job_id;
  }
  change.lower = lower;
  apply(change.record);
  staged.of_key.emplace(std::move(lower), staged.changes.size());
  staged.changes.push_back(std::move(change));
  return true;
}

JobRecord JobStore::put(const std::string& job_id, const JobRecord& job, Unwritten unwritten) {
  std::lock_guard lock(write_mutex_);
  Staged staged;
  stage(staged, job_id, true, [&](JobRecord& record) { record = job; });
  JobRecord stored = staged.changes.front().record;
  commit(staged, unwritten);
  return stored;
}

std::optional<JobRecord> JobStore::update(const std::string& job_id, const JobChange& change,
                                          Unwritten unwritten) {
  std::lock_guard lock(write_mutex_);
  Staged staged;
  if (!stage(staged, job_id, false, [&](JobRecord& record) { apply(change, record); })) {
    return std::nullopt;
  }
  JobRecord stored = staged.changes.front().record;
  commit(staged, unwritten);
  return stored;
}

void JobStore::update_all(const std::vector<std::pair<std::string, JobChange>>& changes,
                          Unwritten unwritten) {
  std::lock_guard lock(write_mutex_);
  Staged staged;
  for (const auto& entry : changes) {
    stage(staged, entry.first, false, [&](JobRecord& record) { apply(entry.second, record); });
  }
  if (!staged.changes.empty()) commit(staged, unwritten);
}

std::size_t JobStore::size() const {
  std::lock_guard lock(state_mutex_);
  return entries_.size();
}

void JobStore::compact() {
  std::lock_guard lock(write_mutex_);
  fold();
}

void JobStore::commit(Staged& staged, Unwritten unwritten) {
  for (auto& change : staged.changes) change.text = member_text(change.key, to_json(change.record));
  // One line per id with its newest text: first the ids whose changes a failed write left
  // unwritten, then the others, so that a replay places new ids in the order memory has them.
  std::string lines;
  const auto unlogged = [this](const std::string& key) {
    return std::find(unlogged_.begin(), unlogged_.end(), key) != unlogged_.end();
  };
  for (const auto& key : unlogged_) {
    if (const auto change = staged.of_key.find(job_key(key)); change != staged.of_key.end()) {
      add_line(lines, staged.changes[change->second].text);
    } else if (const Entry* entry = find(key)) {  // else forgotten since
      add_line(lines, entry->text);
    }
  }
  for (const auto& change : staged.changes) {
    if (!unlogged(change.key)) add_line(lines, change.text);
  }
  try {
    append_lines(lines);
  } catch (...) {
    if (unwritten == Unwritten::keep) {
      for (const auto& change : staged.changes) {
        if (!unlogged(change.key)) unlogged_.push_back(change.key);
      }
      publish(staged);
    }
    throw;
  }
  unlogged_.clear();
  publish(staged);
  if (log_bytes_ <= std::max(snapshot_bytes_, min_fold_bytes_)) return;
  try {
    fold();
  } catch (const std::system_error& e) {
    // The change itself is safe in the log; folding is tried again after the next one.
    log::warning(std::string("Could not fold the job store's change log: ") + e.what());
  }
}

void JobStore::publish(Staged& staged) {
  std::lock_guard lock(state_mutex_);
  for (auto& change : staged.changes) {
    if (change.place) {
      Entry& entry = entries_[*change.place];
      entry.record = std::move(change.record);
      entry.text = std::move(change.text);
    } else {
      index_.emplace(std::move(change.lower), entries_.size());
      entries_.push_back({std::move(change.key), std::move(change.record), std::move(change.text)});
    }
  }
}

std::string JobStore::unlogged_lines() const {
  std::string lines;
  for (const auto& key : unlogged_) {
    if (const Entry* entry = find(key)) add_line(lines, entry->text);
  }
  return lines;
}

void JobStore::append_lines(const std::string& lines) {
  if (lines.empty()) return;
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
// log is the state the snapshot holds. Needs write_mutex_ (or the constructor).
void JobStore::fold() {
  if (!unlogged_.empty()) {
    try {
      append_lines(unlogged_lines());
      unlogged_.clear();
    } catch (const std::system_error&) {
      // The snapshot below carries these changes all the same.
    }
  }
  forget_expired();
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
  const auto old = [now](const Entry& entry) { return expired(entry.record, now); };
  if (std::none_of(entries_.begin(), entries_.end(), old)) return 0;
  std::size_t forgotten = 0;
  {
    // Erased in place, which keeps the order of the others and allocates nothing.
    std::lock_guard lock(state_mutex_);
    forgotten = std::erase_if(entries_, old);
    index_keys();
  }
  log::info("Forgot " + std::to_string(forgotten) + " finished print job" +
            (forgotten == 1 ? "" : "s") + " older than 30 days");
  return forgotten;
}

void JobStore::index_keys() {
  index_.clear();
  // Should a store hold the same id in two spellings (written before ids were matched without
  // regard to case), the first one stored is the job's record.
  for (std::size_t place = 0; place < entries_.size(); ++place) {
    index_.try_emplace(job_key(entries_[place].key), place);
  }
}

// Reads the records without state_mutex_: only a writer changes them, and this is the writer.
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
  for (const auto& entry : entries_) {
    if (piece.size() + entry.text.size() + 1 > SNAPSHOT_PIECE_BYTES) flush();
    if (!first) piece += ',';
    first = false;
    piece += entry.text;
  }
  piece += '}';
  flush();
  temp.sync();
  temp.replace(path_);
  snapshot_bytes_ = written;
}

}  // namespace lumivexora::printing
