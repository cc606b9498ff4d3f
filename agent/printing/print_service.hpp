#pragma once

#include <atomic>
#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/printing/job_record.hpp"
#include "agent/printing/print_backend.hpp"
#include "common/clock.hpp"

namespace lumivexora::printing {

class HandOverSlot;
class JobLocks;
class JobStore;
class PayloadFiles;

inline constexpr std::string_view TSPL_MEDIA_TYPE = "application/vnd.lumivexora.tspl";

struct PrintFormat;

// One label job as the print route has read it.
struct PrintRequest {
  std::string job_id;
  std::string run_id;
  std::string printer;
  std::string title;
  std::span<const std::byte> payload;   // read in place, never copied
  const PrintFormat* format = nullptr;  // of the request's media type; TSPL when null
};

// What the service takes from its surroundings besides the backend; tests pass their own.
struct PrintServiceOptions {
  const Clock* clock = nullptr;              // the system clock when null
  std::filesystem::path temporary_folder{};  // the system temporary folder when empty
  // How long a submission waits for another one's hand-over to the queue before it gives up
  // without recording or queueing anything: about one tool time-out, so that a silent queue
  // holds no submission much longer than its own tool runs would.
  std::chrono::milliseconds hand_over_wait{20'000};
};

// The agent's printing core: validates, records and submits label jobs so that one job id prints
// at most once, and reports and cancels them. Ids equal ignoring letter case are one job. A
// submission or a cancellation holds its own job id from its first check to its last write, the
// queue's work included; submissions hand their jobs to the queue one at a time (HandOverSlot),
// and refreshes and cancellations of other ids never wait for their tools.
// A refresh takes no job lock: a final record is answered at once, an active one from listings
// of the queue shared with the refreshes of other jobs, and the refreshes that one listing
// answered write their records with one flush to disk.
class PrintService {
 public:
  // Creates data_dir (with parents), takes `backend` or the system's, opens the job store and
  // reads or creates the device id. Throws std::system_error when the folder or the device-id
  // file cannot be made.
  explicit PrintService(std::filesystem::path data_dir,
                        std::unique_ptr<PrintBackend> backend = nullptr,
                        PrintServiceOptions options = {});
  ~PrintService();
  PrintService(const PrintService&) = delete;
  PrintService& operator=(const PrintService&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::string& device_id() const { return device_id_; }
  PrintBackend& backend() { return *backend_; }

  // {"ok": true, "printers": [{name, isDefault, makeAndModel, dpi, state, acceptingJobs}, ...]};
  // backend errors pass. Does not take the job lock.
  boost::json::object printers();
  // The job record. Checks the identifiers (job_ids.hpp) and the payload against its format.
  // Throws InvalidInput (identifiers, payload), PreSubmissionError (the queue
  // refused; the record is then cancelled before submission), QueueSilent before anything is
  // recorded when the queue is busy past `hand_over_wait` or went silent meanwhile,
  // ConflictError (the id belongs to
  // another payload or run), std::system_error when the first record cannot be saved (nothing
  // is then kept or queued), QueueError (not_recorded) saying that the label may have printed
  // when the queue took the job but its record could not be saved (memory keeps it and writes it
  // with the next change), and any other backend error when the queue may have taken the job (the
  // record then stays "unknown").
  boost::json::object submit(const PrintRequest& request);
  // The job record brought up to date from what the queue said after the call; a job the queue
  // took and no longer lists has left it and is "complete". When the new state cannot be
  // saved, the queue's answer is given all the same and the record keeps its older state. Throws
  // InvalidInput for a malformed id, NotFoundError for an unknown one; backend errors pass and
  // leave the record as it was.
  boost::json::object refresh(const std::string& job_id);
  // The record after cancellation; an unknown id is recorded as cancelled before submission.
  // Throws InvalidInput for a malformed id, ConflictError when the job was printed (also when
  // the queue says so only now) or its submission outcome is unknown; backend errors pass and
  // leave the record as it was.
  boost::json::object cancel(const std::string& job_id);
  // Removes the payload files of submissions still being handed over and refuses new ones; for
  // shutdown. Returns how many were removed.
  size_t discard_payloads();

 private:
  struct StatusReading;
  boost::json::object refresh_checked(const std::string& job_id);
  // The job's record. Throws NotFoundError.
  JobRecord stored_record(const std::string& job_id) const;
  std::shared_ptr<StatusReading> read_status(const std::string& job_id,
                                             const std::string& request_id);
  JobRecord record_status(const std::shared_ptr<StatusReading>& reading);
  void record_statuses(std::vector<std::shared_ptr<StatusReading>> readings);

  std::filesystem::path data_dir_;
  std::unique_ptr<PrintBackend> backend_;
  std::unique_ptr<JobStore> store_;
  std::string device_id_;
  const Clock& clock_;
  std::unique_ptr<PayloadFiles> payloads_;
  std::unique_ptr<JobLocks> locks_;
  std::unique_ptr<HandOverSlot> hand_over_;

  // Readings are numbered as they begin: a higher number asked the queue later.
  std::atomic<std::uint64_t> readings_begun_{0};
  std::mutex readings_mutex_;
  std::vector<std::shared_ptr<StatusReading>> unrecorded_;  // guarded by readings_mutex_
  // Makes each batch of status readings, and a cancellation's final write, one read-and-write
  // step on the records; held for no tool run.
  std::mutex records_mutex_;
  // The number of the reading behind each active job's stored status (by lower-case id), so that
  // an older reading never overwrites a newer one. Guarded by records_mutex_.
  std::unordered_map<std::string, std::uint64_t> status_reading_;
};

}  // namespace lumivexora::printing
