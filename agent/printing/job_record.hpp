#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

// The record the print service keeps per job id, and its JSON form: the member of "jobs.json"
// and the `job` of the job routes' answers.
namespace lumivexora::printing {

enum class JobStatus { unknown, spooling, printing, complete, cancelled, error };

// "unknown", "spooling", ...
std::string_view to_text(JobStatus status);
// The status a text names; nullopt for any other text.
std::optional<JobStatus> job_status_from_text(std::string_view text);
// A state that a refresh never asks the queue about again.
bool is_final(JobStatus status);

struct JobRecord {
  std::string id;
  std::string run_id;  // the job id itself in a record made by cancelling an unknown id
  std::string printer;
  std::string cups_job_id;  // the queue's request id; empty until the queue gave one
  JobStatus status = JobStatus::unknown;
  // Both absent in a record made by cancelling an id that had no record.
  std::optional<std::string> format;
  std::optional<std::string> sha256;
  double created_at = 0;
  double updated_at = 0;
  bool cancelled_before_submission = false;

  friend bool operator==(const JobRecord&, const JobRecord&) = default;
};

// The JSON object, members in the order the job's history sets them: id, runId, printer,
// cupsJobId, status, format, sha256, createdAt, updatedAt, then cancelledBeforeSubmission when
// true; a record without format (a cancellation of an unknown id) has cancelledBeforeSubmission
// right after status.
boost::json::object to_json(const JobRecord& record);
// A stored object read back: a member that is missing or of another type keeps its default
// (a missing or unknown status counts as "unknown", a missing time as 0).
JobRecord job_record_from_json(const boost::json::object& object);

// What a poll, a cancellation or a refusal changes in a stored record.
struct JobChange {
  JobStatus status = JobStatus::unknown;
  double at = 0;  // the new updatedAt
  bool refused_before_submission = false;
};
// A new status, set at `now`.
JobChange status_change(JobStatus status, double now);
// A refusal before queueing: "cancelled", cancelled before submission, at `now`.
JobChange refusal_change(double now);
void apply(const JobChange& change, JobRecord& record);

}  // namespace lumivexora::printing
