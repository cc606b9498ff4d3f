/*
 * Converts job records to and from JSON and applies changes to them. One table serves both
 * directions of the status text, so each status in it reads back as itself. status_change and
 * refusal_change only describe a change; a record is altered when apply() runs.
 */
#include "agent/printing/job_record.hpp"

#include <array>
#include <utility>

namespace lumivexora::printing {
namespace {

constexpr std::array<std::pair<JobStatus, std::string_view>, 6> kStatusTexts = {{
    {JobStatus::unknown, "unknown"},
    {JobStatus::spooling, "spooling"},
    {JobStatus::printing, "printing"},
    {JobStatus::complete, "complete"},
    {JobStatus::cancelled, "cancelled"},
    {JobStatus::error, "error"},
}};

std::string text_member(const boost::json::object& object, std::string_view name) {
  const auto* value = object.if_contains(name);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// Unlike text_member, this keeps a missing member apart from an empty text, which matters because
// to_json chooses its layout by whether format is present.
std::optional<std::string> optional_text(const boost::json::object& object, std::string_view name) {
  const auto* value = object.if_contains(name);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// Integers are converted too, so 1700000000 and 1700000000.5 both read as times, while a number
// stored as text gives 0.
double number_member(const boost::json::object& object, std::string_view name) {
  const auto* value = object.if_contains(name);
  return value && value->is_number() ? value->to_number<double>() : 0.0;
}

}  // namespace

std::string_view to_text(JobStatus status) {
  for (const auto& [known, text] : kStatusTexts) {
    if (known == status) return text;
  }
  return "unknown";
}

std::optional<JobStatus> job_status_from_text(std::string_view text) {
  for (const auto& [status, known] : kStatusTexts) {
    if (known == text) return status;
  }
  return std::nullopt;
}

bool is_final(JobStatus status) {
  return status == JobStatus::error || status == JobStatus::complete ||
         status == JobStatus::cancelled;
}

boost::json::object to_json(const JobRecord& record) {
  boost::json::object object;
  // Ten is the most members a record can produce: seven up to sha256, two times and the
  // cancellation flag.
  object.reserve(10);
  object["id"] = record.id;
  object["runId"] = record.run_id;
  object["printer"] = record.printer;
  object["cupsJobId"] = record.cups_job_id;
  object["status"] = to_text(record.status);
  // Members keep the order in which they are inserted, so the flag is set at one of two places
  // depending on format. The two conditions exclude each other, and sha256 is written only
  // together with a format.
  if (!record.format) {
    if (record.cancelled_before_submission) object["cancelledBeforeSubmission"] = true;
  } else {
    object["format"] = *record.format;
    if (record.sha256) object["sha256"] = *record.sha256;
  }
  object["createdAt"] = record.created_at;
  object["updatedAt"] = record.updated_at;
  if (record.format && record.cancelled_before_submission) {
    object["cancelledBeforeSubmission"] = true;
  }
  return object;
}

JobRecord job_record_from_json(const boost::json::object& object) {
  JobRecord record;
  record.id = text_member(object, "id");
  record.run_id = text_member(object, "runId");
  record.printer = text_member(object, "printer");
  record.cups_job_id = text_member(object, "cupsJobId");
  record.status = job_status_from_text(text_member(object, "status")).value_or(JobStatus::unknown);
  record.format = optional_text(object, "format");
  record.sha256 = optional_text(object, "sha256");
  record.created_at = number_member(object, "createdAt");
  record.updated_at = number_member(object, "updatedAt");
  const auto* flag = object.if_contains("cancelledBeforeSubmission");
  // Only a JSON true sets the flag. The type is tested first because get_bool requires a value
  // that holds a bool.
  record.cancelled_before_submission = flag && flag->is_bool() && flag->get_bool();
  return record;
}

JobChange status_change(JobStatus status, double now) {
  return {.status = status, .at = now};
}

JobChange refusal_change(double now) {
  return {.status = JobStatus::cancelled, .at = now, .refused_before_submission = true};
}

void apply(const JobChange& change, JobRecord& record) {
  record.status = change.status;
  record.updated_at = change.at;
  // The flag is only ever raised here: a refusal at 100 followed by a plain change to error at 200
  // leaves status error, updated_at 200 and the flag still true.
  if (change.refused_before_submission) record.cancelled_before_submission = true;
}

}  // namespace lumivexora::printing
