#include "agent/printing/print_service.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "agent/errors.hpp"
#include "agent/printing/device_id.hpp"
#include "agent/printing/hand_over_slot.hpp"
#include "agent/printing/job_ids.hpp"
#include "agent/printing/job_locks.hpp"
#include "agent/printing/job_record.hpp"
#include "agent/printing/job_store.hpp"
#include "agent/printing/payload_files.hpp"
#include "agent/printing/payload_validation.hpp"
#include "common/crypto.hpp"
#include "common/log.hpp"

namespace lumivexora::printing {
namespace {

// Counted from createdAt. With a job created at 100.0, an "unknown" answer at 111.9 is still
// stored as "spooling", while at 112.0 it is stored as "unknown", and from then on the grace no
// longer applies.
constexpr double SPOOLING_GRACE_SECONDS = 12.0;

// A record a refresh answers as it stands: final, or without a request id to ask the queue about.
bool settled(const JobRecord& record) {
  return is_final(record.status) || record.cups_job_id.empty();
}

constexpr const char* NOT_RECORDED_AFTER_QUEUEING =
    "Задание передано в очередь печати, но агент не смог записать его на диск. Этикетка могла "
    "быть напечатана: проверьте принтер и не отправляйте задание повторно до проверки";

using Unwritten = JobStore::Unwritten;

}  // namespace

PrintService::PrintService(std::filesystem::path data_dir, std::unique_ptr<PrintBackend> backend,
                           PrintServiceOptions options)
    : data_dir_(std::move(data_dir)),
      clock_(options.clock ? *options.clock : system_clock()),
      payloads_(std::make_unique<PayloadFiles>(std::move(options.temporary_folder))),
      locks_(std::make_unique<JobLocks>()),
      hand_over_(std::make_unique<HandOverSlot>(options.hand_over_wait)) {
  std::filesystem::create_directories(data_dir_);
  backend_ = backend ? std::move(backend) : system_print_backend();
  store_ = std::make_unique<JobStore>(data_dir_ / "jobs.json", JobStoreOptions{.clock = &clock_});
  device_id_ = read_or_create_device_id(data_dir_ / "device-id");
}

// Defined here, where JobStore and PayloadFiles are complete types, as deleting them through
// unique_ptr requires.
PrintService::~PrintService() = default;

boost::json::object PrintService::printers() {
  const PrinterList printers = backend_->printer_list();
  boost::json::array list;
  for (const auto& printer : printers.printers) {
    const std::optional<PrinterCapabilities> capabilities =
        backend_->printer_capabilities(printer.name);
    boost::json::value make_and_model = nullptr;
    boost::json::value dpi = nullptr;
    if (capabilities && capabilities->make_and_model)
      make_and_model = *capabilities->make_and_model;
    if (capabilities && capabilities->dpi) dpi = *capabilities->dpi;
    list.push_back(boost::json::object{{"name", printer.name},
                                       {"isDefault", printers.default_printer == printer.name},
                                       {"makeAndModel", std::move(make_and_model)},
                                       {"dpi", std::move(dpi)},
                                       {"state", to_text(printer.state)},
                                       {"acceptingJobs", printer.accepting_jobs}});
  }
  return {{"ok", true}, {"printers", std::move(list)}};
}

boost::json::object PrintService::submit(const PrintRequest& request) {
  const std::string& job_id = request.job_id;
  const std::string& run_id = request.run_id;
  const std::string& printer = request.printer;
  // Checks of the request alone, before the job's lock.
  validate_job_id(job_id);
  validate_run_id(run_id);
  validate_printer_name(printer);
  const PrintFormat& format =
      request.format ? *request.format : *find_print_format(TSPL_MEDIA_TYPE);
  format.validate(request.payload);
  const std::string sha256 = crypto::sha256_hex(request.payload);
  // From the check for a record to the last write, this id is this call's alone: two
  // submissions of one id cannot both print. Other ids go on meanwhile.
  std::optional<JobLocks::Held> held = locks_->lock(job_id);

  if (const auto existing = store_->get(job_id)) {
    // A job refused or cancelled before it reached the queue never prints under this id.
    if (existing->cancelled_before_submission) return to_json(*existing);
    if (existing->sha256.value_or("") != sha256 || existing->run_id != run_id) {
      throw agent::ConflictError("Номер задания уже использован для другого потока печати");
    }
    // The id is on record, so nothing can print under it any more: report its state.
    held.reset();
    return refresh_checked(job_id);
  }

  // From the payload file to the queue's answer, one job at a time: the queue's checks and the
  // search for a job's id count on it, and a kill leaves at most one payload file behind.
  HandOverSlot::Held hand_over = hand_over_->take();
  const auto file = payloads_->write(format.suffix, request.payload);
  // Recorded before the queue is asked, so that no failure after this point can lead to a
  // second print under the same id. A record that cannot be written is not kept either: the
  // queue is then not asked, and the id may be sent again.
  JobRecord record{.id = job_id,
                   .run_id = run_id,
                   .printer = printer,
                   .status = JobStatus::unknown,
                   .format = std::string(format.format_id),
                   .sha256 = sha256,
                   .created_at = clock_.now()};
  record.updated_at = record.created_at;
  store_->put(job_id, record);
  std::string request_id;
  try {
    request_id = backend_->submit_raw(printer, file->path(), request.title);
  } catch (const agent::PreSubmissionError& refusal) {
    if (dynamic_cast<const QueueSilent*>(&refusal)) {
      hand_over.queue_silent(std::current_exception());
    }
    try {
      // Kept in memory if the disk refuses: it is truer than the "unknown" on disk.
      store_->update(job_id, refusal_change(clock_.now()), Unwritten::keep);
    } catch (const std::system_error& e) {
      log::warning("Could not record print job " + job_id + " as refused before submission: " +
                   e.what() + "; it is written with the next change");
    }
    throw;
  }
  file->remove();
  try {
    // createdAt is taken anew, once the queue has the job.
    record.cups_job_id = request_id;
    record.status = JobStatus::spooling;
    record.created_at = record.updated_at = clock_.now();
    return to_json(store_->put(job_id, record, Unwritten::keep));
  } catch (const std::system_error& e) {
    // The queue has the job: its request id stays in memory, so polls and cancellations go on,
    // and is written with the next change the disk takes.
    throw agent::QueueError(agent::QueueError::Kind::not_recorded, NOT_RECORDED_AFTER_QUEUEING,
                            "print job " + job_id + " was queued as " + request_id +
                                " but could not be recorded: " + e.what());
  }
}

// Takes no store mutex, so a shutdown can call it while submit() holds that mutex waiting for the
// queue.
size_t PrintService::discard_payloads() {
  return payloads_->discard_all();
}

// What the queue said of one job, waiting to be written to its record.
struct PrintService::StatusReading {
  std::string job_id;
  std::string key;           // the id in lower case: one job whatever the case it came in
  std::uint64_t number = 0;  // order in which the readings began
  JobStatus status = JobStatus::unknown;
  // Set when written, under records_mutex_.
  bool recorded = false;
  JobRecord record;
  std::exception_ptr error;
};

boost::json::object PrintService::refresh(const std::string& job_id) {
  validate_job_id(job_id);
  return refresh_checked(job_id);
}

boost::json::object PrintService::refresh_checked(const std::string& job_id) {
  const JobRecord record = stored_record(job_id);
  // A final record is answered from memory: no tool, no wait for the job operations of others.
  if (settled(record)) return to_json(record);
  return to_json(record_status(read_status(job_id, record.cups_job_id)));
}

JobRecord PrintService::stored_record(const std::string& job_id) const {
  auto stored = store_->get(job_id);
  if (!stored) throw agent::NotFoundError("Задание печати не найдено");
  return std::move(*stored);
}

// Asked without any lock: refreshes of other jobs meanwhile share the queue's listings.
std::shared_ptr<PrintService::StatusReading> PrintService::read_status(
    const std::string& job_id, const std::string& request_id) {
  auto reading = std::make_shared<StatusReading>();
  reading->job_id = job_id;
  reading->number = ++readings_begun_;
  reading->key = job_key(job_id);
  // A word the service does not know counts as the queue not listing the job.
  reading->status =
      job_status_from_text(backend_->job_status(request_id)).value_or(JobStatus::unknown);
  return reading;
}

// The first refresh to take the lock writes every reading that is waiting by then, its own and
// those its listing also answered, with one flush; the others find theirs written.
JobRecord PrintService::record_status(const std::shared_ptr<StatusReading>& reading) {
  {
    std::lock_guard lock(readings_mutex_);
    unrecorded_.push_back(reading);
  }
  std::lock_guard lock(records_mutex_);
  if (!reading->recorded) {
    std::vector<std::shared_ptr<StatusReading>> batch;
    {
      std::lock_guard readings_lock(readings_mutex_);
      batch.swap(unrecorded_);
    }
    record_statuses(std::move(batch));
  }
  if (reading->error) std::rethrow_exception(reading->error);
  return reading->record;
}

// Needs records_mutex_. Each record is read again: it may have changed while the queue was
// asked (a cancellation, a newer reading). Readings of one job in one batch apply in the order
// they began, as if one after another.
void PrintService::record_statuses(std::vector<std::shared_ptr<StatusReading>> readings) {
  const double now = clock_.now();
  std::vector<std::pair<std::string, JobChange>> changes;
  std::unordered_map<std::string, std::size_t> change_of;  // job key -> its entry in changes
  std::vector<JobStatus> status_in_change;                 // the status each entry sets
  std::sort(readings.begin(), readings.end(),
            [](const auto& a, const auto& b) { return a->number < b->number; });
  for (const auto& reading : readings) {
    reading->recorded = true;
    JobRecord record;
    try {
      record = stored_record(reading->job_id);
    } catch (...) {
      reading->error = std::current_exception();
      continue;
    }
    if (settled(record)) continue;
    const auto earlier = change_of.find(reading->key);
    const JobStatus stored_status =
        earlier == change_of.end() ? record.status : status_in_change[earlier->second];
    if (is_final(stored_status)) continue;
    auto& newest = status_reading_[reading->key];
    if (newest > reading->number) continue;  // a later reading was written already
    newest = reading->number;
    JobStatus status = reading->status;
    if (status == JobStatus::unknown) {
      // A job that was just queued may not be listed yet; one that the queue took and no longer
      // lists has left it (CUPS forgets old jobs), which is as good as done.
      const bool just_queued =
          stored_status == JobStatus::spooling && now - record.created_at < SPOOLING_GRACE_SECONDS;
      status = just_queued ? JobStatus::spooling : JobStatus::complete;
    }
    if (earlier == change_of.end()) {
      change_of.emplace(reading->key, changes.size());
      changes.emplace_back(reading->job_id, status_change(status, now));
      status_in_change.push_back(status);
    } else {
      changes[earlier->second].second = status_change(status, now);
      status_in_change[earlier->second] = status;
    }
  }
  bool written = true;
  try {
    store_->update_all(changes);
  } catch (const std::system_error& e) {
    // The queue answered, so the answer stands; the records keep their older state until a
    // later poll can write them.
    written = false;
    log::warning("Could not record the queue's state of " + std::to_string(changes.size()) +
                 " print job" + (changes.size() == 1 ? "" : "s") + ": " + e.what() +
                 "; answered from the queue, recorded at a later poll");
  }
  for (const auto& reading : readings) {
    if (reading->error) continue;
    reading->record = *store_->get(reading->job_id);
    if (!written) {
      if (const auto change = change_of.find(reading->key); change != change_of.end()) {
        apply(changes[change->second].second, reading->record);
        // Not written: a later reading of this job must not be held back by this one.
        status_reading_.erase(reading->key);
      }
    }
    if (is_final(reading->record.status)) {
      status_reading_.erase(reading->key);
    }
  }
}

boost::json::object PrintService::cancel(const std::string& job_id) {
  validate_job_id(job_id);
  const JobLocks::Held held = locks_->lock(job_id);
  const auto record = store_->get(job_id);
  if (!record) {
    // Recorded so that a submission arriving later under this id prints nothing; a record that
    // cannot be written promises nothing, so it is not kept.
    const double now = clock_.now();
    return to_json(store_->put(job_id, JobRecord{.id = job_id,
                                                 .run_id = job_id,
                                                 .status = JobStatus::cancelled,
                                                 .created_at = now,
                                                 .updated_at = now,
                                                 .cancelled_before_submission = true}));
  }
  const std::string& request_id = record->cups_job_id;
  if (record->status == JobStatus::complete) throw agent::ConflictError("Задание уже напечатано");
  if (record->status != JobStatus::cancelled && request_id.empty()) {
    throw agent::ConflictError(
        "Неизвестен результат отправки в системную очередь. Проверьте принтер");
  }
  JobStatus ending = JobStatus::cancelled;
  if (record->status != JobStatus::cancelled) {
    try {
      backend_->cancel(request_id);
    } catch (const JobAlreadyFinished& e) {
      // The queue was done with the job before the cancellation reached it.
      log::info("Print job " + job_id + " (" + request_id +
                ") had left the queue when it was to be cancelled: " + e.what());
      if (e.ending() == JobAlreadyFinished::Ending::completed) ending = JobStatus::complete;
    }
  }
  JobRecord stored;
  {
    std::lock_guard lock(records_mutex_);
    status_reading_.erase(job_key(job_id));
    try {
      stored = *store_->update(job_id, status_change(ending, clock_.now()), Unwritten::keep);
    } catch (const std::system_error& e) {
      // The queue has done it; memory says so and the disk follows with the next change.
      log::warning("Could not record print job " + job_id + " as " + std::string(to_text(ending)) +
                   ": " + e.what() + "; it is written with the next change");
      stored = *store_->get(job_id);
    }
  }
  if (ending == JobStatus::complete) throw agent::ConflictError("Задание уже напечатано");
  return to_json(stored);
}

}  // namespace lumivexora::printing
