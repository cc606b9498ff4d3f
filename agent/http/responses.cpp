/*
 * Turns handler results into Response values and checks incoming JSON bodies before a handler uses
 * them. Both JSON error paths end in json_response, which serializes the payload, sets the headers
 * and appends the CORS headers for the request. An exception passes through classify first, which
 * picks its status, code and message. On the way in, read_json_body checks the declared length and
 * media type before it reads a byte, and signals a refusal by throwing, so its caller has to turn
 * that into an answer.
 */
#include "agent/http/responses.hpp"

#include <boost/json/object.hpp>

#include "agent/errors.hpp"
#include "agent/http/admission.hpp"
#include "common/ascii.hpp"
#include "common/json.hpp"
#include "common/log.hpp"

namespace lumivexora::http {
namespace {

struct ErrorKind {
  unsigned status;
  std::string code;
  std::string message;
};

// Handlers are tried in order, so the specific types must stay above std::exception. `error` must
// hold an exception: rethrowing a null pointer is undefined.
ErrorKind classify(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const agent::RequestError& e) {
    return {e.http_status(), e.http_code(), e.what()};
  } catch (const json::ParseError& e) {
    // A parser's own description, for JSON that was not readable.
    return {400, "invalid_request", e.what()};
  } catch (const std::exception& e) {
    log::error("Print agent request failed", e.what());
    return {500, "print_failed", e.what()};
  } catch (...) {
    log::error("Print agent request failed", "unknown error");
    return {500, "print_failed", "unknown error"};
  }
}

}  // namespace

Response json_response(unsigned status, const boost::json::value& payload, const Request& request,
                       const std::set<std::string>& origins) {
  Response response;
  response.status = status;
  response.body = json::to_text(payload);
  // Needs the body in place already, since Content-Length counts its bytes, not its characters.
  response.headers = {{"Content-Type", "application/json; charset=utf-8"},
                      {"Content-Length", std::to_string(response.body.size())},
                      {"Cache-Control", "no-store"}};
  for (auto& header : cors_headers(request, origins)) response.headers.push_back(std::move(header));
  return response;
}

Response refusal_without_code(const std::string& message, const Request& request,
                              const std::set<std::string>& origins) {
  return json_response(403, boost::json::object{{"ok", false}, {"error", message}}, request,
                       origins);
}

Response error_response(std::exception_ptr error, const Request& request,
                        const std::set<std::string>& origins) {
  ErrorKind kind = classify(error);
  return json_response(
      kind.status, boost::json::object{{"ok", false}, {"code", kind.code}, {"error", kind.message}},
      request, origins);
}

Response html_response(std::string page, std::vector<std::pair<std::string, std::string>> extra) {
  Response response;
  response.status = 200;
  response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                      {"Content-Length", std::to_string(page.size())},
                      {"Cache-Control", "no-store"}};
  // Appended, not merged: an extra header that repeats a name above is sent twice.
  for (auto& header : extra) response.headers.push_back(std::move(header));
  response.body = std::move(page);
  return response;
}

std::string media_type(const Request& request) {
  const std::string* value = request.header("Content-Type");
  if (!value) return "text/plain";
  std::string_view type = *value;
  // Without a ';' find gives npos and substr keeps the whole value. "Application/JSON;
  // charset=utf-8" ends up as "application/json".
  type = ascii::trim(type.substr(0, type.find(';')));
  if (type.find('/') == std::string_view::npos) return "text/plain";
  return ascii::to_lower(type);
}

unsigned long long content_length(const Request& request) {
  const std::string* value = request.header("Content-Length");
  if (!value) return 0;
  unsigned long long length = 0;
  if (!ascii::parse_decimal(ascii::trim(*value), length)) {
    throw agent::InvalidInput("Некорректная длина запроса");
  }
  return length;
}

boost::json::value read_json_body(Request& request, size_t min, size_t max,
                                  const std::string& refusal) {
  // Runs first, so a malformed length is reported as such even when the media type is wrong too.
  const unsigned long long length = content_length(request);
  if (media_type(request) != "application/json") throw agent::InvalidInput(refusal);
  // Checked before reading, so an oversized body is never read; `max` being a size_t also keeps
  // the cast below from truncating.
  if (length < min || length > max) throw agent::InvalidInput(refusal);
  const ByteBuffer body = request.read_body(static_cast<size_t>(length));
  try {
    return json::parse(body.text());
  } catch (const json::ParseError& e) {
    throw agent::InvalidInput("Некорректный JSON в запросе");
  }
}

}  // namespace lumivexora::http
