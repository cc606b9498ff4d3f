#pragma once

#include <boost/json/value.hpp>
#include <exception>
#include <set>
#include <string>

#include "agent/http/request.hpp"

// Building the agent's answers: JSON documents, errors by kind, HTML pages.
namespace lumivexora::http {

// Compact JSON with Content-Type, Content-Length, Cache-Control "no-store", then the CORS
// headers for the request's origin.
Response json_response(unsigned status, const boost::json::value& payload, const Request& request,
                       const std::set<std::string>& origins);

// The 403 refusal without a code: {"ok":false,"error":message}, with CORS headers if any.
Response refusal_without_code(const std::string& message, const Request& request,
                              const std::set<std::string>& origins);

// The error in flight as {"ok":false,"code":...,"error":...} with its status: SigningError 409
// with its code, invalid input 400, permission 403, conflict 409, not found 404, anything else
// 500 (logged with its details).
Response error_response(std::exception_ptr error, const Request& request,
                        const std::set<std::string>& origins);

// An HTML page: Content-Type, Content-Length, Cache-Control "no-store", then `extra` headers.
Response html_response(std::string page,
                       std::vector<std::pair<std::string, std::string>> extra = {});

// Reads a JSON body: Content-Length (missing = 0, not decimal = invalid input), media type
// exactly "application/json", length within [min, max]; media type or length wrong gives
// InvalidInput(refusal). Malformed JSON or invalid UTF-8 is invalid input too.
boost::json::value read_json_body(Request& request, size_t min, size_t max,
                                  const std::string& refusal);

// The media type of Content-Type: lower case, parameters dropped; "text/plain" when missing.
std::string media_type(const Request& request);

// Content-Length as a number: missing counts as 0; a value that is not a decimal integer throws
// InvalidInput.
unsigned long long content_length(const Request& request);

}  // namespace lumivexora::http
