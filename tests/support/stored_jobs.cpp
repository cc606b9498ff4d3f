/*
 * Reads a job store's files without changing them, either through a real job store working on a
 * copy or as raw bytes.
 */
#include "tests/support/stored_jobs.hpp"

#include "agent/printing/job_store.hpp"
#include "common/private_file.hpp"
#include "tests/support/scratch.hpp"

namespace lumivexora::test {
namespace {

namespace fs = std::filesystem;

// At the start of the epoch no record is old enough to be forgotten.
class EpochClock final : public Clock {
 public:
  double now() const override { return 0; }
  double monotonic() const override { return 0; }
};

}  // namespace

std::string durable_jobs_text(const fs::path& data_dir) {
  ScratchDir copy;
  bool any = false;
  for (const char* name : {"jobs.json", "jobs.log"}) {
    // A missing file stays missing in the copy, so the store loads the same state a restart would.
    if (!fs::exists(data_dir / name)) continue;
    fs::copy_file(data_dir / name, copy / name);
    any = true;
  }
  if (!any) return {};
  const EpochClock epoch;
  printing::JobStore store(copy / "jobs.json", {.clock = &epoch});
  store.compact();
  return read_file(copy / "jobs.json");
}

std::string job_files_bytes(const fs::path& data_dir) {
  std::string bytes;
  for (const char* name : {"jobs.json", "jobs.log"}) {
    bytes += files::read_all(data_dir / name).value_or("");
    // The zero byte marks where each file ends: "a" in the first file gives a different result
    // from "a" in the second. A file that cannot be read counts as empty.
    bytes += '\0';
  }
  return bytes;
}

}  // namespace lumivexora::test
