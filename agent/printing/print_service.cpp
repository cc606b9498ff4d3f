/*
 * Runs label jobs from request to print queue and keeps a stored record of each, so that repeating
 * a job id cannot print twice. A submission is validated, hashed and compared with any record
 * under its id, then written to a private file, recorded as "unknown", handed to the backend and
 * recorded again with the request id. Refresh and cancel start from that record and turn to the
 * backend only if it carries a request id. All three hold the job store's mutex from start to end,
 * backend calls included, so a slow queue delays the others.
 */
#include "agent/printing/print_service.hpp"

#include <mutex>
#include <utility>

#include "agent/errors.hpp"
#include "agent/printing/device_id.hpp"
#include "agent/printing/job_store.hpp"
#include "agent/printing/payload_files.hpp"
#include "agent/printing/payload_validation.hpp"
#include "common/ascii.hpp"
#include "common/crypto.hpp"
#include "common/utf8.hpp"

namespace lumivexora::printing {
namespace {

// Counted from createdAt. With a job created at 100.0, an "unknown" answer at 111.9 is still
// stored as "spooling", while at 112.0 it is stored as "unknown", and from then on the grace no
// longer applies.
constexpr double SPOOLING_GRACE_SECONDS = 12.0;

// 8 hexadecimal digits, "-", then 27 to 40 hexadecimal digits or "-" (a canonical UUID fits).
bool matches_job_id_pattern(std::string_view value) {
  // The length is tested first, which makes reading value[8] valid. The bounds are 8 + 1 + 27 = 36
  // and 8 + 1 + 40 = 49.
  if (value.size() < 36 || value.size() > 49 || value[8] != '-') return false;
  for (size_t i = 0; i < 8; ++i) {
    if (!ascii::is_hex_digit(value[i])) return false;
  }
  for (size_t i = 9; i < value.size(); ++i) {
    if (!ascii::is_hex_digit(value[i]) && value[i] != '-') return false;
  }
  return true;
}

// 1 to 128 characters, none a control character, DEL, "/" or "#".
bool matches_printer_pattern(std::string_view value) {
  // Bytes from 0x80 up pass the loop below as parts of longer characters, so the encoding is
  // checked first. The limit counts characters: 128 Cyrillic letters fit although they take 256
  // bytes.
  if (value.empty() || !utf8::is_valid(value)) return false;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/' || c == '#') return false;
  }
  return utf8::length(value) <= 128;
}

std::string text_member(const boost::json::object& record, std::string_view name) {
  const auto* value = record.if_contains(name);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// JSON numbers may be held as any of three kinds, so each is converted. A missing or non-numeric
// createdAt gives 0.0, which with a clock counting from the epoch lies far outside the grace
// period.
double number_member(const boost::json::object& record, std::string_view name) {
  const auto* value = record.if_contains(name);
  if (!value) return 0.0;
  if (value->is_double()) return value->get_double();
  if (value->is_int64()) return static_cast<double>(value->get_int64());
  if (value->is_uint64()) return static_cast<double>(value->get_uint64());
  return 0.0;
}

std::string status_of(const boost::json::object& record) {
  std::string status = text_member(record, "status");
  return status.empty() ? "unknown" : status;
}

bool cancelled_before_submission(const boost::json::object& record) {
  const auto* value = record.if_contains("cancelledBeforeSubmission");
  return value && value->is_bool() && value->get_bool();
}

boost::json::object job_record(const std::string& job_id, const std::string& run_id,
                               const std::string& printer, const std::string& request_id,
                               std::string_view status, std::string_view format_id,
                               const std::string& sha256, double now) {
  return {
      {"id", job_id},     {"runId", run_id},     {"printer", printer}, {"cupsJobId", request_id},
      {"status", status}, {"format", format_id}, {"sha256", sha256},   {"createdAt", now},
      {"updatedAt", now}};
}

}  // namespace

void validate_job_id(std::string_view job_id) {
  if (!matches_job_id_pattern(job_id)) throw agent::InvalidInput("Некорректный номер задания");
}

void validate_run_id(std::string_view run_id) {
  if (!matches_job_id_pattern(run_id)) throw agent::InvalidInput("Некорректный номер набора");
}

void validate_printer_name(std::string_view printer) {
  if (!matches_printer_pattern(printer)) throw agent::InvalidInput("Некорректный принтер");
}

PrintService::PrintService(std::filesystem::path data_dir, std::unique_ptr<PrintBackend> backend,
                           PrintServiceOptions options)
    : data_dir_(std::move(data_dir)),
      clock_(options.clock ? *options.clock : system_clock()),
      payloads_(std::make_unique<PayloadFiles>(std::move(options.temporary_folder))) {
  // The folder must exist before the store and the device id file inside it are opened.
  std::filesystem::create_directories(data_dir_);
  backend_ = backend ? std::move(backend) : system_print_backend();
  store_ = std::make_unique<JobStore>(data_dir_ / "jobs.json");
  device_id_ = read_or_create_device_id(data_dir_ / "device-id");
}

// Defined here, where JobStore and PayloadFiles are complete types, as deleting them through
// unique_ptr requires.
PrintService::~PrintService() = default;

boost::json::object PrintService::printers() {
  const std::vector<std::string> names = backend_->list_printers();
  const std::optional<std::string> default_printer = backend_->default_printer();
  boost::json::array list;
  for (const auto& name : names) {
    const std::optional<PrinterCapabilities> capabilities = backend_->printer_capabilities(name);
    boost::json::value make_and_model = nullptr;
    boost::json::value dpi = nullptr;
    if (capabilities && capabilities->make_and_model)
      make_and_model = *capabilities->make_and_model;
    if (capabilities && capabilities->dpi) dpi = *capabilities->dpi;
    // An empty default_printer equals no name, so isDefault is then false for each entry.
    list.push_back(boost::json::object{{"name", name},
                                       {"isDefault", default_printer == name},
                                       {"makeAndModel", std::move(make_and_model)},
                                       {"dpi", std::move(dpi)}});
  }
  return {{"ok", true}, {"printers", std::move(list)}};
}

boost::json::object PrintService::submit(const std::string& job_id, const std::string& run_id,
                                         const std::string& printer, const std::string& title,
                                         std::span<const std::byte> payload,
                                         std::string_view media_type) {
  // Held across lookup, hand-over and recording: two requests with the same id cannot both find it
  // unused.
  std::lock_guard lock(store_->mutex());
  validate_job_id(job_id);
  validate_run_id(run_id);
  validate_printer_name(printer);
  const PrintFormat& format = validate_print_payload(payload, media_type);
  const std::string sha256 = crypto::sha256_hex(payload);

  if (const auto existing = store_->get(job_id)) {
    // A job refused or cancelled before it reached the queue never prints under this id.
    if (cancelled_before_submission(*existing)) return *existing;
    // Same bytes and same run mean a retry, answered with the current state and no new print. The
    // printer and title are not compared. Records made by cancel() have no sha256, so they must be
    // returned above before this test would reject them.
    if (text_member(*existing, "sha256") != sha256 || text_member(*existing, "runId") != run_id) {
      throw agent::ConflictError("Номер задания уже использован для другого потока печати");
    }
    return refresh_locked(job_id);
  }

  // If writing fails, nothing has been recorded yet and the id stays free for another try. On any
  // later exception the file's destructor removes it.
  const auto file = payloads_->write(format.suffix, payload);
  // Recorded before the queue is asked, so that no failure after this point can lead to a
  // second print under the same id.
  store_->put(job_id, job_record(job_id, run_id, printer, "", "unknown", format.format_id, sha256,
                                 clock_.now()));
  std::string request_id;
  // Only PreSubmissionError proves that nothing was queued. Any other exception passes through and
  // leaves the record "unknown" with an empty request id: a retry then returns that record, and
  // cancel() refuses it.
  try {
    request_id = backend_->submit_raw(printer, file->path(), title);
  } catch (const agent::PreSubmissionError&) {
    store_->update(job_id, {{"status", "cancelled"},
                            {"cancelledBeforeSubmission", true},
                            {"updatedAt", clock_.now()}});
    throw;
  }
  file->remove();
  return store_->put(job_id, job_record(job_id, run_id, printer, request_id, "spooling",
                                        format.format_id, sha256, clock_.now()));
}

// Takes no store mutex, so a shutdown can call it while submit() holds that mutex waiting for the
// queue.
size_t PrintService::discard_payloads() {
  return payloads_->discard_all();
}

boost::json::object PrintService::refresh(const std::string& job_id) {
  std::lock_guard lock(store_->mutex());
  validate_job_id(job_id);
  return refresh_locked(job_id);
}

// The caller must hold the store's mutex and have validated the id.
boost::json::object PrintService::refresh_locked(const std::string& job_id) {
  const auto record = store_->get(job_id);
  if (!record) throw agent::NotFoundError("Задание печати не найдено");
  const std::string stored_status = status_of(*record);
  const std::string request_id = text_member(*record, "cupsJobId");
  // Final states are not asked about again, and without a request id there is nothing to ask the
  // queue.
  if (stored_status == "error" || stored_status == "complete" || stored_status == "cancelled" ||
      request_id.empty()) {
    return *record;
  }
  std::string status = backend_->job_status(request_id);
  const double now = clock_.now();
  // A job that was just queued may not be listed yet.
  if (status == "unknown" && stored_status == "spooling" &&
      now - number_member(*record, "createdAt") < SPOOLING_GRACE_SECONDS) {
    status = "spooling";
  }
  // The record was found above under the same lock, so the update has one to change.
  return *store_->update(job_id, {{"status", status}, {"updatedAt", now}});
}

// Depending on the record, this blocks a future submission, refuses, or cancels in the queue. A
// job already cancelled only gets a new updatedAt.
boost::json::object PrintService::cancel(const std::string& job_id) {
  std::lock_guard lock(store_->mutex());
  validate_job_id(job_id);
  const auto record = store_->get(job_id);
  if (!record) {
    const double now = clock_.now();
    // Recorded so that a submission arriving later under this id prints nothing.
    return store_->put(job_id, {{"id", job_id},
                                {"runId", job_id},
                                {"printer", ""},
                                {"cupsJobId", ""},
                                {"status", "cancelled"},
                                {"cancelledBeforeSubmission", true},
                                {"createdAt", now},
                                {"updatedAt", now}});
  }
  const std::string status = status_of(*record);
  const std::string request_id = text_member(*record, "cupsJobId");
  if (status == "complete") throw agent::ConflictError("Задание уже напечатано");
  // The hand-over may have succeeded without yielding an id, so reporting "cancelled" could be
  // untrue.
  if (status != "cancelled" && request_id.empty()) {
    throw agent::ConflictError(
        "Неизвестен результат отправки в системную очередь. Проверьте принтер");
  }
  // Called before the record changes: if the backend throws, the stored status stays as it was.
  if (status != "cancelled") backend_->cancel(request_id);
  return *store_->update(job_id, {{"status", "cancelled"}, {"updatedAt", clock_.now()}});
}

}  // namespace lumivexora::printing
