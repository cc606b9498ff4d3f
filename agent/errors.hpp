#pragma once

#include <stdexcept>
#include <string>

// The kinds of refusal the agent raises. Each carries a Russian message shown to the user
// unchanged; agent/http/error_response.cpp turns them into HTTP answers in one place.
namespace lumivexora::agent {

// Invalid input: HTTP 400 "invalid_request".
struct InvalidInput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Refused by an admission rule, a route or the browser bridge: HTTP 403 "bridge_forbidden".
struct PermissionDenied : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// HTTP 409 "job_conflict".
struct ConflictError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// HTTP 404 "not_found".
struct NotFoundError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The print backend did not hand the job to the system queue; safe to report as invalid input.
struct PreSubmissionError : InvalidInput {
  using InvalidInput::InvalidInput;
};

}  // namespace lumivexora::agent
