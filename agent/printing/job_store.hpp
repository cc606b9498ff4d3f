#pragma once

#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/private_file.hpp"

namespace lumivexora::printing {

// What the store takes from its surroundings; every member has a working default.
struct JobStoreOptions {
  const Clock* clock = nullptr;  // the system clock when null; ages final records
  // The change log is folded into a fresh snapshot once it is larger than the snapshot and than
  // this floor, which spares a small store a rewrite at every other change.
  std::uintmax_t min_fold_bytes = std::uintmax_t{64} * 1024;
};

// The persistent index of print jobs: job id -> record, in the order the ids were first stored.
// Payloads are never stored here. Each call is one step under the store's own lock; a caller
// that needs a check and a change as one step holds a lock of its own around them.
//
// On disk: the snapshot "jobs.json" (one compact JSON object, written atomically) and beside it
// the change log "jobs.log": one line {"<id>":record} per change, the whole record as it then
// stands, fsync'd before the change returns. Loading replays the log over the snapshot; a torn
// last line is ignored. Once the log outgrows the snapshot both are folded into a fresh
// snapshot and the log starts empty, so a change costs the same however long the history is.
//
// Records in a final state ("complete", "cancelled", "error") whose updatedAt lies more than 30
// days back are forgotten at start and at every fold (at start, when most records go, the
// snapshot is rewritten at once); every other record is kept for good, since it may still guard
// a job id against a second print.
//
// Ids that differ only in letter case name one record, stored under the id as first given (job
// ids are hexadecimal, and a browser may send them in either case).
class JobStore {
 public:
  // Loads the snapshot and the log next to `path`, after removing temporaries that interrupted
  // writes left ("jobs-*.json"). A damaged snapshot (unreadable, not UTF-8, not JSON, not an
  // object) is moved aside to "jobs.json.damaged-<UTC time>" together with its log and the store
  // starts empty; a log damaged before its last line is moved aside the same way after its
  // readable lines were kept. Each move is logged. Never throws for what it finds on disk.
  explicit JobStore(std::filesystem::path path, JobStoreOptions options = {});
  ~JobStore();
  JobStore(const JobStore&) = delete;
  JobStore& operator=(const JobStore&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& log_path() const { return log_path_; }

  // What a change that cannot be written leaves in memory.
  enum class Unwritten {
    roll_back,  // nothing: the store is as it was before the call
    keep,       // the change, written to disk with the next change that is
  };

  // A copy of the record, or nullopt.
  std::optional<boost::json::object> get(const std::string& job_id) const;
  // Stores `job` under `job_id`, replacing any earlier record whole (the id keeps its place and
  // its first spelling), makes the change durable and returns a copy. Throws std::system_error
  // when the change cannot be written, leaving memory as `unwritten` says.
  boost::json::object put(const std::string& job_id, const boost::json::object& job,
                          Unwritten unwritten = Unwritten::roll_back);
  // Sets each member of `changes` in the stored record (existing members in place, new ones at
  // the end), makes the change durable and returns a copy; nullopt without writing when there
  // is no record. Throws as put() does.
  std::optional<boost::json::object> update(const std::string& job_id,
                                            const boost::json::object& changes,
                                            Unwritten unwritten = Unwritten::roll_back);
  // Applies each change in turn as update() does and makes them all durable with one write and
  // one flush; ids without a record are skipped. Throws as put() does, for all of them at once.
  void update_all(const std::vector<std::pair<std::string, boost::json::object>>& changes,
                  Unwritten unwritten = Unwritten::roll_back);
  std::size_t size() const;

  // Writes every record as a fresh snapshot and empties the log; happens by itself when the log
  // outgrows the snapshot. Throws std::system_error when the snapshot cannot be written.
  void compact();

 private:
  struct Undo;
  // The key a record is stored under for `job_id`, or nullptr.
  const std::string* stored_key(const std::string& job_id) const;
  // Sets the record of `job_id` (its stored key when it has one) as apply() changes it, with
  // what restores it in `undo`. False when there is no record and `create` is false.
  template <typename Apply>
  bool change(const std::string& job_id, bool create, Undo& undo, Apply&& apply);
  void commit(Undo& undo, Unwritten unwritten);
  void note_change(const std::string& key, Undo* undo);
  void append_unlogged();
  void index_keys();
  void open_log();
  void fold();
  std::size_t forget_expired();
  void write_snapshot();

  std::filesystem::path path_;
  std::filesystem::path log_path_;
  const Clock& clock_;
  std::uintmax_t min_fold_bytes_;
  mutable std::mutex mutex_;  // guards everything below and the files; each call takes it once
  boost::json::object jobs_;
  // Lower-case id -> the key its record is stored under.
  std::unordered_map<std::string, std::string> key_of_;
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };
  // Each record's text in the files, kept so a change serialises only its own record.
  std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>> member_text_;
  // Ids whose latest change is in memory but not yet in the log (a write failed), in the order
  // of their changes, so that replaying the log places new ids as memory does.
  std::vector<std::string> unlogged_;
  files::FileHandle log_;  // open once the first change is appended
  std::uintmax_t log_bytes_ = 0;
  std::uintmax_t snapshot_bytes_ = 0;
};

}  // namespace lumivexora::printing
