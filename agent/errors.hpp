#pragma once

#include <stdexcept>
#include <string>

// The refusals the agent raises. Each carries a Russian message shown to the user unchanged and
// the HTTP status and code it is answered with; agent/routes/answers.cpp turns any of them into
// the answer by this base type, in one place.
namespace lumivexora::agent {

class RequestError : public std::runtime_error {
 public:
  RequestError(const std::string& message, unsigned http_status, std::string http_code)
      : std::runtime_error(message), http_status_(http_status), http_code_(std::move(http_code)) {}

  unsigned http_status() const noexcept { return http_status_; }
  const std::string& http_code() const noexcept { return http_code_; }

 private:
  unsigned http_status_;
  std::string http_code_;
};

// Invalid input: HTTP 400 "invalid_request".
struct InvalidInput : RequestError {
  explicit InvalidInput(const std::string& message)
      : RequestError(message, 400, "invalid_request") {}
};

// Refused by an admission rule, a route or the browser bridge: HTTP 403 "bridge_forbidden".
struct PermissionDenied : RequestError {
  explicit PermissionDenied(const std::string& message)
      : RequestError(message, 403, "bridge_forbidden") {}
};

// HTTP 409 "job_conflict".
struct ConflictError : RequestError {
  explicit ConflictError(const std::string& message) : RequestError(message, 409, "job_conflict") {}
};

// HTTP 404 "not_found".
struct NotFoundError : RequestError {
  explicit NotFoundError(const std::string& message) : RequestError(message, 404, "not_found") {}
};

// The agent cannot take the request now (too many bodies in flight); the client may retry:
// HTTP 503 "agent_busy".
struct Busy : RequestError {
  explicit Busy(const std::string& message) : RequestError(message, 503, "agent_busy") {}
};

// The print backend did not hand the job to the system queue; safe to report as invalid input.
struct PreSubmissionError : InvalidInput {
  using InvalidInput::InvalidInput;
};

}  // namespace lumivexora::agent
