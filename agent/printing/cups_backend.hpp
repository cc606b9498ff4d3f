#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "agent/printing/print_backend.hpp"
#include "agent/printing/shared_reads.hpp"
#include "common/clock.hpp"
#include "common/process.hpp"

namespace lumivexora::printing {

// A pause between two looks at the queue after a submission; tests pass one that returns at once.
using PollWait = std::function<void(std::chrono::milliseconds)>;

// What the backend takes from its surroundings; every member has a working default.
struct CupsBackendOptions {
  CommandRunner runner;          // run_command with its 20-second time-out when empty
  const Clock* clock = nullptr;  // the system clock when null (ages the capabilities cache)
  PollWait wait;                 // sleeps when empty
  // How long the listings of all jobs gather status requests before their next run: a page that
  // polls each job of a batch in turn then costs CUPS a few listings a second, not one per poll,
  // while no answer waits much longer than one listing.
  std::chrono::milliseconds status_gathering{50};
};

// The print queue of macOS and Linux, driven through the CUPS command-line tools under /usr/bin.
// Runs every command through the runner, never through a shell. Failures of the runner (time-out,
// a tool that cannot start) pass on unless a method says otherwise. Callers on several threads
// that need the same listing at once share one run of it, never one that started before they
// asked (SharedReads).
class CupsBackend final : public PrintBackend {
 public:
  explicit CupsBackend(CupsBackendOptions options = {});

  // The printers with their states and the default, from one lpstat run. Throws
  // std::runtime_error "Служба печати CUPS не запущена" when the scheduler is down, and with the
  // tool's message (or "CUPS не вернул список принтеров") when lpstat fails otherwise.
  PrinterList printer_list() override;
  // Make and model and resolution, read at most once a minute per printer: the default options,
  // then the details and the option choices only for what the options leave open. A tool that
  // fails counts as having printed nothing, so the members are then null; never nullopt.
  std::optional<PrinterCapabilities> printer_capabilities(const std::string& printer) override;
  // Submits `file` as a raw job and returns the CUPS request id ("<printer>-<number>").
  // Throws agent::PreSubmissionError when CUPS was certainly not asked to print or refused to
  // queue the job (unknown printer, scheduler down, failing listing, and what `lp` reports
  // before queueing: a queue not accepting jobs, too many active jobs, a queue that does not
  // exist), QueueSilent when a listing before the hand-over timed out, and std::runtime_error
  // (or the runner's error) when the job may have been queued.
  std::string submit_raw(const std::string& printer, const std::filesystem::path& file,
                         const std::string& title) override;
  // "printing", "complete" (also cancelled and aborted jobs) or "unknown", from listings of all
  // jobs that started after the call. Throws std::runtime_error when a listing fails.
  std::string job_status(const std::string& request_id) override;
  // Throws JobAlreadyFinished when CUPS says the job is no longer in the queue, else
  // std::runtime_error with the tool's message (or "Не удалось отменить задание CUPS").
  void cancel(const std::string& request_id) override;

  // The request ids CUPS lists for the printer, pending and completed; a listing that fails is
  // skipped.
  std::set<std::string> listed_request_ids(const std::string& printer);

 private:
  struct CachedCapabilities {
    double read_at = 0;  // monotonic seconds
    PrinterCapabilities capabilities;
  };

  std::set<std::string> listed_request_ids_before_submission(const std::string& printer);
  std::optional<std::string> discover_request_id(const std::string& printer,
                                                 const std::set<std::string>& before);

  CommandRunner runner_;
  SharedReads reads_;         // every other read-only command runs through it
  SharedReads status_reads_;  // the listings of all jobs, with a gathering pause
  const Clock& clock_;
  PollWait wait_;
  std::mutex cache_mutex_;
  std::map<std::string, CachedCapabilities> capability_cache_;  // guarded by cache_mutex_
};

}  // namespace lumivexora::printing
