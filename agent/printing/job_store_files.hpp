#pragma once

#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

// Reading the job store's files at start (agent/printing/job_store.cpp writes them).
namespace lumivexora::printing::job_files {

struct Loaded {
  boost::json::object jobs;           // the snapshot with the log replayed over it
  std::uintmax_t snapshot_bytes = 0;  // size of the snapshot read
  std::uintmax_t log_bytes = 0;       // size of the log's readable lines, now its whole size
  // The log was damaged before its last line and moved aside: the lines read from it are in
  // `jobs` only, so the caller must write them anew.
  bool log_moved_aside = false;
};

// Loads `snapshot` and replays `log` over it. A damaged snapshot is moved aside with its log
// and gives an empty store; a torn last line of the log is cut off; a log damaged earlier is
// moved aside after its readable lines were replayed. Damaged files go to
// "<name>.damaged-<UTC time of `now`>" (0600), each named in one warning line. Never throws for
// what it finds.
Loaded load(const std::filesystem::path& snapshot, const std::filesystem::path& log, double now);

// Removes files named `prefix` + anything + ".json" from `folder`, the temporaries of atomic
// writes that a killed agent left behind, and logs how many there were. Returns that number.
std::size_t remove_temporaries(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace lumivexora::printing::job_files
