#pragma once

#include <boost/json/value.hpp>
#include <exception>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/http/request.hpp"

// The agent's answers: JSON documents, errors by kind, HTML pages; and the request bodies the
// routes read.
namespace lumivexora::agent {

// Compact JSON with Content-Type, Content-Length, Cache-Control "no-store", then the CORS
// headers for the request's origin.
http::Response json_response(unsigned status, const boost::json::value& payload,
                             const http::Request& request, const std::set<std::string>& origins);

// The 403 refusal without a code: {"ok":false,"error":message}, with CORS headers if any.
http::Response refusal_without_code(const std::string& message, const http::Request& request,
                                    const std::set<std::string>& origins);

// The error in flight as {"ok":false,"code":...,"error":...}, status and code by its kind
// (agent/errors.hpp): signing 409 with its code, invalid input and refusals before queueing 400
// "invalid_request", permission 403 "bridge_forbidden", conflict 409 "job_conflict", not found
// 404 "not_found", busy 503 "agent_busy", unreadable JSON 400, any other failure (the print
// queue's, the portal transport's, anything else) 500 "print_failed" (logged with its details). An
// error that has no message for a person (an operating system's) is answered in Russian by its type
// (failure_text.hpp).
http::Response error_response(const std::exception_ptr& error, const http::Request& request,
                              const std::set<std::string>& origins);

// What a person reads of an error: a refusal's or failure's own message, else a Russian text by
// its type (failure_text.hpp) ending in `operation`, the operation that failed.
std::string text_for_person(const std::exception& error, std::string_view operation);

// An HTML page: Content-Type, Content-Length, Cache-Control "no-store", then `extra` headers.
http::Response html_response(std::string page,
                             std::vector<std::pair<std::string, std::string>> extra = {});

// Content-Length as a number (missing = 0). Throws InvalidInput when it is not a decimal integer.
unsigned long long request_length(const http::Request& request);

// Reads a JSON body: Content-Length (missing = 0, not decimal = invalid input), media type
// exactly "application/json", length within [min, max]; media type or length wrong gives
// InvalidInput(refusal). Malformed JSON or invalid UTF-8 is invalid input too.
boost::json::value read_json_body(http::Request& request, size_t min, size_t max,
                                  const std::string& refusal);

}  // namespace lumivexora::agent
