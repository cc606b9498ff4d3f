#pragma once

#include <boost/json/object.hpp>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace lumivexora::printing {

// The persistent index of print jobs: job id -> record, in the order the ids were first stored,
// mirrored to one compact JSON file after every change. Payloads are never stored here.
class JobStore {
 public:
  // Loads `path`; a missing, unreadable or damaged file (not UTF-8, not JSON, not an object)
  // gives an empty store and never fails. Members whose value is not an object are dropped.
  explicit JobStore(std::filesystem::path path);
  JobStore(const JobStore&) = delete;
  JobStore& operator=(const JobStore&) = delete;

  // Guards the records and the file. Re-entrant, so a caller may hold it across several calls
  // to make a check-and-change one step.
  std::recursive_mutex& mutex() const { return mutex_; }
  const std::filesystem::path& path() const { return path_; }

  // A copy of the record, or nullopt.
  std::optional<boost::json::object> get(const std::string& job_id) const;
  // Stores `job` under `job_id`, replacing any earlier record whole (the id keeps its place),
  // saves and returns a copy. A failed save throws std::system_error; the change stays in
  // memory and reaches the file with the next successful save.
  boost::json::object put(const std::string& job_id, const boost::json::object& job);
  // Sets each member of `changes` in the stored record (existing members in place, new ones at
  // the end), saves and returns a copy; nullopt without saving when there is no record.
  // A failed save throws as put() does.
  std::optional<boost::json::object> update(const std::string& job_id,
                                            const boost::json::object& changes);
  std::size_t size() const;

 private:
  void save();

  std::filesystem::path path_;
  mutable std::recursive_mutex mutex_;
  boost::json::object jobs_;
  // Each record's text in the file, kept so a save re-serialises only what changed.
  std::unordered_map<std::string, std::string> member_text_;
};

}  // namespace lumivexora::printing
