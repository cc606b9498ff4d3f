#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>

#include "agent/signing/signer.hpp"
#include "agent/signing/signing_config.hpp"

namespace lumivexora::signing {

// What a signing job asks to have signed, once it is known to lie inside the owner's approval.
struct SignableJob {
  std::string bytes;  // UTF-8 of an FBS document, UTF-16LE (no byte-order mark) of a challenge
  Detached detached = Detached::no;
};

// Decides whether a portal job lies inside what the owner approved: the configuration's
// organisation, environment and certificate, a permitted kind with its function on, intact
// content, an unexpired validity and, for FBS withdrawal documents, the narrow document shape.
// `now` is seconds since the epoch; today's date for documents is taken at UTC+3.
// A pure function. Throws SigningError "invalid_job", or "job_expired" for a validity that is
// past, missing or unreadable.
SignableJob validate_job(const boost::json::value& job, const SigningConfig& config, double now);

}  // namespace lumivexora::signing
