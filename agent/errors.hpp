#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// The refusals and failures the agent raises. Each is a kind with a message for the person at the
// desk (Russian, shown unchanged) and, when it came from outside, a detail for the log (the
// tool's or the system's own words). The HTTP status and code of each kind are
// agent/routes/answers.cpp's, in one place.
namespace lumivexora::agent {

class RequestError : public std::runtime_error {
 public:
  explicit RequestError(const std::string& message, std::string detail = {})
      : std::runtime_error(message), detail_(std::move(detail)) {}
  const std::string& detail() const noexcept { return detail_; }

 private:
  std::string detail_;
};

// Invalid input.
struct InvalidInput : RequestError {
  using RequestError::RequestError;
};

// Refused by an admission rule, a route or the browser bridge.
struct PermissionDenied : RequestError {
  using RequestError::RequestError;
};

// The job id is taken, or the job's state forbids the operation.
struct ConflictError : RequestError {
  using RequestError::RequestError;
};

struct NotFoundError : RequestError {
  using RequestError::RequestError;
};

// The agent cannot take the request now (too many bodies in flight); the client may retry.
struct Busy : RequestError {
  using RequestError::RequestError;
};

// The print backend did not hand the job to the system queue: safe to report as invalid input.
// An empty message means the cause, nested in it (std::throw_with_nested), says what failed.
struct PreSubmissionError : InvalidInput {
  using InvalidInput::InvalidInput;
};

// A failure of the system print queue that its backend recognised, after which the job may have
// reached the queue (a refusal before it is a PreSubmissionError).
class QueueError : public RequestError {
 public:
  enum class Kind {
    silent,       // the queue did not answer in time
    not_running,  // the print service is not running
    failed,       // the queue's tool or interface reported a failure
    not_recorded  // the queue took the job, but the agent could not record it
  };
  QueueError(Kind kind, const std::string& message, std::string detail = {})
      : RequestError(message, std::move(detail)), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

}  // namespace lumivexora::agent
