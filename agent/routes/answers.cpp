#include "agent/routes/answers.hpp"

#include <boost/json/object.hpp>

#include "agent/errors.hpp"
#include "agent/routes/admission.hpp"
#include "agent/routes/failure_text.hpp"
#include "agent/signing/signing_error.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "contract/agent_contract.hpp"

namespace lumivexora::agent {
namespace {

struct ErrorKind {
  unsigned status;
  std::string code;
  std::string message;
};

// What failed, as the person at the desk reads it when the error's own text is not for them.
std::string_view failed_operation(const http::Request& request) {
  const std::string_view path = request.path();
  return path.starts_with(contract::path::JOBS_PREFIX) || path == contract::path::PRINTERS
             ? "Не удалось выполнить операцию печати"
             : "Не удалось выполнить операцию";
}

// What a refusal says: its own message, or when it has none, what its cause's type says.
std::string message_of(const RequestError& error, std::string_view operation) {
  if (*error.what() != '\0') return error.what();
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    return seller_text(cause, operation);
  } catch (...) {
  }
  return std::string(operation);
}

// The words from outside that a refusal or failure carries, for the log.
std::string detail_of(const RequestError& error) {
  return error.detail().empty() ? std::string(error.what()) : error.detail();
}

// Status and code by the error's kind, the one mapping of the agent. Messages for a person
// travel unchanged; an error without one (an operating system's, the runtime's) is answered in
// Russian by its type and logged whole.
ErrorKind classify(const std::exception_ptr& error, const http::Request& request) {
  const std::string_view operation = failed_operation(request);
  try {
    std::rethrow_exception(error);
  } catch (const signing::SigningError& e) {
    // Its messages include the portal's own, which are shown as the portal wrote them.
    return {409, std::string(signing::to_string(e.code())), e.what()};
  } catch (const PreSubmissionError& e) {
    if (!e.detail().empty())
      log::write(log::Level::warning, "Print agent request refused", e.detail());
    return {400, "invalid_request", message_of(e, operation)};
  } catch (const InvalidInput& e) {
    return {400, "invalid_request", e.what()};
  } catch (const PermissionDenied& e) {
    return {403, "bridge_forbidden", e.what()};
  } catch (const ConflictError& e) {
    return {409, "job_conflict", e.what()};
  } catch (const NotFoundError& e) {
    return {404, "not_found", e.what()};
  } catch (const Busy& e) {
    return {503, "agent_busy", e.what()};
  } catch (const RequestError& e) {
    // A failure with a text for a person: the print queue's, the portal transport's.
    log::error("Print agent request failed", detail_of(e));
    return {500, "print_failed", message_of(e, operation)};
  } catch (const json::ParseError& e) {
    // The parser's own description of JSON it could not read.
    return {400, "invalid_request", e.what()};
  } catch (const std::exception& e) {
    log::error("Print agent request failed", e.what());
    return {500, "print_failed", seller_text(e, operation)};
  } catch (...) {
    log::error("Print agent request failed", "unknown error");
    return {500, "print_failed", std::string(operation)};
  }
}

}  // namespace

std::string text_for_person(const std::exception& error, std::string_view operation) {
  if (const auto* own = dynamic_cast<const RequestError*>(&error))
    return message_of(*own, operation);
  return seller_text(error, operation);
}

http::Response json_response(unsigned status, const boost::json::value& payload,
                             const http::Request& request, const std::set<std::string>& origins) {
  http::Response response;
  response.status = status;
  response.body = json::to_text(payload);
  response.headers = {{"Content-Type", "application/json; charset=utf-8"},
                      {"Content-Length", std::to_string(response.body.size())},
                      {"Cache-Control", "no-store"}};
  for (auto& header : cors_headers(request, origins)) response.headers.push_back(std::move(header));
  return response;
}

http::Response refusal_without_code(const std::string& message, const http::Request& request,
                                    const std::set<std::string>& origins) {
  return json_response(403, boost::json::object{{"ok", false}, {"error", message}}, request,
                       origins);
}

http::Response error_response(const std::exception_ptr& error, const http::Request& request,
                              const std::set<std::string>& origins) {
  ErrorKind kind = classify(error, request);
  return json_response(
      kind.status, boost::json::object{{"ok", false}, {"code", kind.code}, {"error", kind.message}},
      request, origins);
}

http::Response html_response(std::string page,
                             std::vector<std::pair<std::string, std::string>> extra) {
  http::Response response;
  response.status = 200;
  // The length is read here, before the page is moved into the body below.
  response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                      {"Content-Length", std::to_string(page.size())},
                      {"Cache-Control", "no-store"}};
  // Appended without looking for duplicates: an extra "Cache-Control" would stand beside the one
  // above, not replace it.
  for (auto& header : extra) response.headers.push_back(std::move(header));
  response.body = std::move(page);
  return response;
}

unsigned long long request_length(const http::Request& request) {
  const auto length = http::content_length(request);
  if (!length) throw InvalidInput("Некорректная длина запроса");
  return *length;
}

boost::json::value read_json_body(http::Request& request, size_t min, size_t max,
                                  const std::string& refusal) {
  const unsigned long long length = request_length(request);
  if (http::media_type(request) != "application/json") throw InvalidInput(refusal);
  // Checked before the body is read, so max limits how much is taken in. A missing length counts
  // as 0 and is refused whenever min is at least 1.
  if (length < min || length > max) throw InvalidInput(refusal);
  const http::ByteBuffer body = request.read_body(static_cast<size_t>(length));
  try {
    return json::parse(body.text());
  } catch (const json::ParseError&) {
    // Replaces the parser's own description, which classify would otherwise put into the answer.
    throw InvalidInput("Некорректный JSON в запросе");
  }
}

}  // namespace lumivexora::agent
