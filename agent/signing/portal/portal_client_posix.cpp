/*
 * Sends one JSON request to the portal over HTTPS and returns the JSON object it answers with, or
 * throws. post() checks the origin and token, initialises libcurl once per client, lets exchange()
 * run the transfer on a handle of its own, and then judges the status, the size and the body in
 * that order. While bytes arrive, on_body_bytes picks the size limit from the status. A failed
 * transfer becomes PortalTransportError, and a refusal by the portal becomes SigningError with a
 * code for the caller.
 */
#include "agent/signing/portal/portal_client.hpp"

#include "agent/signing/portal/curl_api.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "agent/signing/signing_error.hpp"
#include "common/ascii.hpp"
#include "common/json.hpp"
#include "common/log.hpp"

namespace lumivexora::signing {
namespace {

constexpr const char* endpoint_path = "/api/ostrivel-agent";

bool is_token_text(std::string_view token) {
  return !token.empty() && ascii::is_base64url(token);
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The answer as far as it was read. `cut` is set when the cap stopped the reading.
struct Reading {
  // Lets on_body_bytes ask for the status; the handle is gone once exchange() returns.
  CURL* curl = nullptr;
  std::string bytes;
  bool cut = false;
};

// Keeps at most the cap for the answer's status and stops the transfer there, so an oversized
// answer never sits in memory beyond the cap.
size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto& reading = *static_cast<Reading*>(user);
  const size_t length = size * count;
  long status = 0;
  curl_api().easy_getinfo(reading.curl, CURLINFO_RESPONSE_CODE, &status);
  size_t cap = PortalClient::max_error_body_bytes;
  if (status >= 200 && status <= 299) {
    // One byte above the limit, so post() can tell a full answer from an oversized one: 1048576
    // bytes pass, while a longer answer leaves 1048577 here and is refused there.
    cap = PortalClient::max_response_bytes + 1;
  } else if (is_redirect(status)) {
    cap = 0;  // its body is never looked at
  }
  // std::min keeps the unsigned subtraction from wrapping. With a cap of 16384 and 16000 bytes
  // held, room is 384, so a block of 1000 adds 384 and stops the transfer.
  const size_t room = cap - std::min(cap, reading.bytes.size());
  if (length > room) {
    reading.bytes.append(data, room);
    reading.cut = true;
    return 0;  // aborts the transfer
  }
  reading.bytes.append(data, length);
  return length;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_api().easy_cleanup(curl); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_api().slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// libcurl returns the head of the grown list, or null with the old list untouched. Ownership
// therefore changes only after success; a reset() without the release() would free nodes still in
// use.
void append_header(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_api().slist_append(list.get(), line.c_str());
  if (!grown) throw std::bad_alloc();
  (void)list.release();
  list.reset(grown);
}

// curl_easy_setopt is variadic and cannot convert its argument, so each value has to arrive in the
// type its option reads: 0L rather than 0, curl_off_t for the body size. A refused option ends the
// request, so no transfer starts with a limit or a certificate check missing.
template <typename Value>
void set_option(CURL* curl, CURLoption option, Value value) {
  if (curl_api().easy_setopt(curl, option, value) != CURLE_OK) {
    throw PortalTransportError("", "portal client: libcurl refused an option");
  }
}

struct Answer {
  long status = 0;
  Reading reading;
};

// What the person at the desk reads when the portal cannot be reached: what failed and what to
// check.
std::string unreachable_message(CURLcode result) {
  constexpr const char* prefix = "Не удалось связаться с кабинетом: ";
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return std::string(prefix) +
             "адрес кабинета не найден. Проверьте подключение к интернету и настройки DNS";
    case CURLE_COULDNT_CONNECT:
      return std::string(prefix) +
             "соединение не установлено. Проверьте подключение к интернету, прокси-сервер и "
             "межсетевой экран";
    case CURLE_OPERATION_TIMEDOUT:
      return std::string(prefix) +
             "кабинет не ответил вовремя. Проверьте подключение к интернету и повторите попытку";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return std::string(prefix) +
             "защищённое соединение не установлено. Проверьте дату и время на компьютере и что "
             "антивирус или прокси-сервер не подменяет сертификат кабинета";
    default:
      return std::string(prefix) +
             "соединение прервалось. Проверьте подключение к интернету и повторите попытку";
  }
}

Answer exchange(const std::string& url, const std::string& body,
                const std::optional<std::string>& token, const std::string& ca_file,
                std::chrono::milliseconds timeout) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_api().easy_init());
  if (!curl) throw PortalTransportError("", "portal client: cannot create a libcurl handle");
  CURL* handle = curl.get();

  HeaderList headers;
  append_header(headers, "Content-Type: application/json");
  append_header(headers, "Accept: application/json");
  append_header(headers, "User-Agent: " + portal_user_agent());
  if (token) append_header(headers, "Authorization: Bearer " + *token);
  append_header(headers, "Expect:");  // no 100-continue round trip

  Answer answer;
  answer.reading.curl = handle;
  char error_text[CURL_ERROR_SIZE] = {};

  set_option(handle, CURLOPT_URL, url.c_str());
  set_option(handle, CURLOPT_PROTOCOLS_STR, "https");
  set_option(handle, CURLOPT_FOLLOWLOCATION, 0L);
  set_option(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) set_option(handle, CURLOPT_CAINFO, ca_file.c_str());
  // libcurl reads 0 as no time limit, so a timeout of 0 ms or less becomes 1 ms.
  set_option(handle, CURLOPT_TIMEOUT_MS,
             static_cast<long>(std::max<long long>(timeout.count(), 1)));
  // Keeps libcurl from using signals for timeouts, which does not go together with post() running
  // in several threads.
  set_option(handle, CURLOPT_NOSIGNAL, 1L);
  set_option(handle, CURLOPT_POST, 1L);
  // libcurl keeps only the pointer and reads the body during the transfer, so `body` has to live
  // until easy_perform returns. The size is given explicitly, so no terminating zero is relied on.
  set_option(handle, CURLOPT_POSTFIELDS, body.data());
  set_option(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  set_option(handle, CURLOPT_HTTPHEADER, headers.get());
  set_option(handle, CURLOPT_WRITEFUNCTION, &on_body_bytes);
  set_option(handle, CURLOPT_WRITEDATA, &answer.reading);
  set_option(handle, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode result = curl_api().easy_perform(handle);
  // A write error with `cut` set is on_body_bytes stopping at its cap, not a failure: the status
  // is known and post() still has to judge it. HTTP statuses such as 404 are not libcurl errors
  // here either.
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && answer.reading.cut)) {
    const std::string detail = std::string("portal request failed: ") +
                               (error_text[0] ? error_text : curl_api().easy_strerror(result));
    // The person reads the Russian text; support reads libcurl's words here.
    log::write(log::Level::warning, "Portal not reachable", detail);
    throw PortalTransportError(unreachable_message(result), detail);
  }
  curl_api().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

// The portal's own message from an error body, else the generic refusal.
std::string refusal_message(const std::string& body) {
  const boost::json::object object = json::parse_object_or_empty(body);
  const auto* error = object.if_contains("error");
  if (error && !error->is_null()) {
    std::string text =
        error->is_string() ? std::string(error->get_string()) : json::to_text(*error);
    // An empty text would show the user nothing at all.
    if (!text.empty()) return text;
  }
  return "Сервер отклонил запрос агента";
}

// The request matters as well as the status: 400 to a "complete" request marks the job as invalid,
// 400 to another action is a server error, and 401 or 403 mean revoked access whatever was asked.
SigningCode refusal_code(long status, const boost::json::object& request) {
  if (status == 401 || status == 403) return SigningCode::access_revoked;
  const auto* action = request.if_contains("action");
  if (status == 400 && action && action->is_string() && action->get_string() == "complete") {
    return SigningCode::invalid_job;
  }
  return SigningCode::server_error;
}

}  // namespace

std::string portal_user_agent() {
#if defined(__APPLE__)
  return "OSTRIVEL-Agent/Darwin";
#elif defined(_WIN32)
  return "OSTRIVEL-Agent/Windows";
#else
  return "OSTRIVEL-Agent/Linux";
#endif
}

std::shared_ptr<PortalTransport> make_portal_transport(std::string signing_origin,
                                                       std::string ca_file) {
  return std::make_shared<PortalClient>(std::move(signing_origin), std::move(ca_file));
}

PortalClient::PortalClient(std::string signing_origin, std::string ca_file,
                           std::chrono::milliseconds timeout)
    : signing_origin_(std::move(signing_origin)), ca_file_(std::move(ca_file)), timeout_(timeout) {}

// curl_initialised_ is set only after curl_api() has worked, so the call here finds the table
// loaded and does not throw from a destructor.
PortalClient::~PortalClient() {
  // Reference-counted in libcurl; paired with the one initialisation of this client.
  if (curl_initialised_) curl_api().global_cleanup();
}

boost::json::object PortalClient::post(std::string_view origin, const boost::json::object& request,
                                       const std::optional<std::string>& token) {
  require_signing_origin(origin, signing_origin_);
  if (token && !is_token_text(*token)) {
    throw std::invalid_argument("device token has characters outside the token alphabet");
  }
  // An exception leaves the flag unset, so the next request tries again; concurrent first requests
  // wait for one initialisation.
  std::call_once(curl_ready_, [this] {
    if (curl_api().global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("portal client: libcurl initialisation failed");
    }
    curl_initialised_ = true;
  });
  const std::string url = std::string(origin) + endpoint_path;
  const Answer answer = exchange(url, request_text(request), token, ca_file_, timeout_);

  // Has to precede the range test below, which would report a redirect as an ordinary refusal.
  if (is_redirect(answer.status)) {
    throw SigningError("Сервер попытался перенаправить запрос агента",
                       SigningCode::untrusted_server);
  }
  if (answer.status < 200 || answer.status > 299) {
    throw SigningError(refusal_message(answer.reading.bytes), refusal_code(answer.status, request));
  }
  // Tested before parsing: bytes cut at the cap would otherwise surface as a parse error.
  if (answer.reading.bytes.size() > max_response_bytes) {
    throw SigningError("Сервер вернул слишком большой ответ", SigningCode::invalid_job);
  }
  boost::json::value value = json::parse(answer.reading.bytes);  // not JSON: json::ParseError
  if (!value.is_object())
    throw SigningError("Некорректный ответ сервера", SigningCode::server_error);
  return std::move(value.as_object());
}

}  // namespace lumivexora::signing
