#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/printing/job_record.hpp"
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

// The persistent index of print jobs: job id -> JobRecord, in the order the ids were first
// stored. Payloads are never stored here. Each call is one step of its own; a caller that needs a
// check and a change as one step holds a lock of its own around them.
//
// On disk: the snapshot "jobs.json" (one compact JSON object, written atomically) and beside it
// the change log "jobs.log": one line {"<id>":record} per change, the whole record as it then
// stands, fsync'd before the change returns. Loading replays the log over the snapshot; a torn
// last line is ignored. Once the log outgrows the snapshot both are folded into a fresh
// snapshot and the log starts empty, so a change costs the same however long the history is.
// A record read from the files is written back as it was read until it changes.
//
// Reads never wait for the disk: a change is written and flushed before it is put in memory,
// so a reader sees the record before the change or after it, never a change that may yet be
// undone. Changes are written one at a time.
//
// Records in a final state ("complete", "cancelled", "error") whose updatedAt lies more than 30
// days back are forgotten at start and at every fold (at start, when most records go, the
// snapshot is rewritten at once); every other record is kept for good, since it may still guard
// a job id against a second print, and so is a record without a time.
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
    roll_back,  // nothing: the store is as it was before the call, and no reader saw the change
    keep,       // the change, written to disk with the next change that is
  };

  // A copy of the record, or nullopt.
  std::optional<JobRecord> get(const std::string& job_id) const;
  // Stores `job` under `job_id`, replacing any earlier record whole (the id keeps its place and
  // its first spelling), makes the change durable and returns a copy. Throws std::system_error
  // when the change cannot be written, leaving memory as `unwritten` says.
  JobRecord put(const std::string& job_id, const JobRecord& job,
                Unwritten unwritten = Unwritten::roll_back);
  // Applies `change` to the stored record, makes it durable and returns a copy; nullopt without
  // writing when there is no record. Throws as put() does.
  std::optional<JobRecord> update(const std::string& job_id, const JobChange& change,
                                  Unwritten unwritten = Unwritten::roll_back);
  // Applies each change in turn as update() does and makes them all durable with one write and
  // one flush; ids without a record are skipped. Throws as put() does, for all of them at once.
  void update_all(const std::vector<std::pair<std::string, JobChange>>& changes,
                  Unwritten unwritten = Unwritten::roll_back);
  std::size_t size() const;

  // Writes every record as a fresh snapshot and empties the log; happens by itself when the log
  // outgrows the snapshot. Throws std::system_error when the snapshot cannot be written.
  void compact();

 private:
  struct Entry {
    std::string key;  // the id as first stored
    JobRecord record;
    std::string text;  // `"<key>":{...}`, as the snapshot and the log carry it
  };
  struct Staged;

  // The entry stored for `job_id`, or nullptr. Needs either lock.
  const Entry* find(const std::string& job_id) const;
  // Stages a change of `job_id`'s record made by `apply`; false when there is no record and
  // `create` is false. Needs write_mutex_.
  template <typename Apply>
  bool stage(Staged& staged, const std::string& job_id, bool create, Apply&& apply) const;
  // Writes what is staged (after the changes still unwritten) and then shows it to readers; on
  // failure shows it only when `unwritten` says keep. Needs write_mutex_.
  void commit(Staged& staged, Unwritten unwritten);
  void publish(Staged& staged);
  void append_lines(const std::string& lines);
  std::string unlogged_lines() const;
  void index_keys();
  void open_log();
  void fold();
  std::size_t forget_expired();
  void write_snapshot();

  std::filesystem::path path_;
  std::filesystem::path log_path_;
  const Clock& clock_;
  std::uintmax_t min_fold_bytes_;

  // Changes take write_mutex_ for the whole call, the files included, and state_mutex_ only to
  // put a written change in memory; reads take state_mutex_ alone. So the records change only
  // under both, and a writer may read them holding write_mutex_ alone. Order: write_mutex_, then
  // state_mutex_.
  std::mutex write_mutex_;
  mutable std::mutex state_mutex_;
  std::vector<Entry> entries_;  // in the order the ids were first stored
  // Lower-case id -> its entry's place in entries_.
  std::unordered_map<std::string, std::size_t> index_;

  // Under write_mutex_:
  // Keys whose latest change is in memory but not yet in the log (a write failed), in the order
  // of their changes, so that replaying the log places new ids as memory does.
  std::vector<std::string> unlogged_;
  files::FileHandle log_;  // open once the first change is appended
  std::uintmax_t log_bytes_ = 0;
  std::uintmax_t snapshot_bytes_ = 0;
};

}  // namespace lumivexora::printing
