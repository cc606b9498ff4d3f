/*
 * Links a browser page of a listed origin to the agent's operations. Serving a page creates a
 * session with a random capability, and each later request must present that capability with an id
 * not yet used in the session. Accepted requests go to the dispatch callback with the origin
 * stored in the session, not one supplied by the request. Both paths share the session list under
 * one lock.
 */
#include "agent/signing/relay/browser_bridge.hpp"

#include <algorithm>
#include <array>

#include "agent/errors.hpp"
#include "agent/signing/relay/relay_page.hpp"
#include "common/ascii.hpp"
#include "common/crypto.hpp"

namespace lumivexora::signing {
namespace {

constexpr const char* kUntrustedCabinet = "Недоверенный кабинет для связи с агентом";
constexpr const char* kBadPayload = "Некорректный запрос связи";
constexpr const char* kBadOperation = "Некорректная операция связи";
constexpr const char* kStaleWindow = "Окно связи устарело. Подключитесь к агенту заново";
constexpr const char* kRepeatedRequest = "Повторный запрос связи отклонён";

constexpr std::array<std::string_view, 5> kOperations = {"pair", "pause", "health", "settings",
                                                         "certificates"};

bool is_operation(std::string_view name) {
  return std::find(kOperations.begin(), kOperations.end(), name) != kOperations.end();
}

// Exactly the members id, body and operation, in any order.
bool has_relay_members(const boost::json::object& payload) {
  // The size test together with the three lookups rules out extra members: a fourth one makes the
  // size 4 and the payload is refused.
  return payload.size() == 3 && payload.contains("id") && payload.contains("body") &&
         payload.contains("operation");
}

}  // namespace

BrowserBridge::BrowserBridge(std::set<std::string> origins, RelayEndpoint endpoint,
                             BrowserDispatch dispatch, const Clock& clock)
    : origins_(std::move(origins)),
      endpoint_(std::move(endpoint)),
      dispatch_(std::move(dispatch)),
      clock_(clock) {}

// Applied to both page nonces and request ids. For example, 16 bytes in unpadded base64url give 22
// characters and pass.
bool BrowserBridge::is_identifier(std::string_view text) {
  return text.size() >= 20 && text.size() <= 100 && ascii::is_base64url(text);
}

RelayPage BrowserBridge::page(const std::string& origin, const std::string& nonce) {
  if (!origins_.contains(origin) || !is_identifier(nonce)) {
    throw agent::InvalidInput(kUntrustedCabinet);
  }
  std::string capability = crypto::base64url_encode_unpadded(crypto::random_bytes(32));
  // The page and its policy must carry this same value, or the browser would block the page's
  // script. It is separate from the caller's nonce, which goes into the session data.
  const std::string script_nonce = crypto::base64url_encode_unpadded(crypto::random_bytes(24));
  const boost::json::object session{
      {"origin", origin}, {"nonce", nonce}, {"capability", capability}};
  {
    std::lock_guard lock(lock_);
    const double now = clock_.monotonic();
    // Expired sessions go first, so a live one is dropped only when the list is still full. New
    // sessions are appended at the back, which makes the front the oldest.
    std::erase_if(sessions_, [now](const Session& s) { return s.expires_at <= now; });
    while (sessions_.size() >= max_sessions) sessions_.pop_front();
    // The capability is moved here, so the session JSON above has to be built beforehand. The
    // lifetime counts from page creation and requests do not extend it.
    sessions_.push_back(
        Session{std::move(capability), origin, nonce, now + session_lifetime_seconds, {}});
  }
  return RelayPage{relay_page_html(script_nonce, script_safe_json(session), endpoint_.path,
                                   endpoint_.capability_header),
                   relay_page_policy(script_nonce)};
}

boost::json::value BrowserBridge::request(std::string_view capability,
                                          const boost::json::value& payload) {
  // Settles the members' presence first, because the at() lookups below throw on a missing one.
  if (!payload.is_object() || !has_relay_members(payload.get_object())) {
    throw agent::InvalidInput(kBadPayload);
  }
  const boost::json::object& fields = payload.get_object();
  const boost::json::value& id = fields.at("id");
  const boost::json::value& operation = fields.at("operation");
  const boost::json::value& body = fields.at("body");
  if (!id.is_string() || !is_identifier(id.get_string()) || !operation.is_string() ||
      !is_operation(operation.get_string()) || !body.is_object()) {
    throw agent::InvalidInput(kBadOperation);
  }

  std::string origin;
  {
    std::lock_guard lock(lock_);
    const double now = clock_.monotonic();
    // Every session is compared, in constant time, so the lookup says nothing about how much of
    // a guessed capability was right.
    Session* found = nullptr;
    for (Session& session : sessions_) {
      if (crypto::constant_time_equal(session.capability, capability)) found = &session;
    }
    // An expired session can still be in the list, since only page() removes them. Unknown and
    // expired capabilities get the same answer.
    if (!found || found->expires_at <= now) throw agent::PermissionDenied(kStaleWindow);
    const std::string request_id(id.get_string());
    // Ids are kept as long as the session lives, so a session that reaches the request limit
    // refuses even new ids, with the same message as a repeat.
    if (found->request_ids.contains(request_id) ||
        found->request_ids.size() >= max_requests_per_session) {
      throw agent::InvalidInput(kRepeatedRequest);
    }
    // Recorded before the dispatch, so an operation that fails cannot be retried under the same
    // id.
    found->request_ids.insert(request_id);
    // Copied while locked: once the lock is released, page() may erase the session and leave
    // `found` dangling.
    origin = found->origin;
  }
  // Outside the lock: pairing and owner control can take long and must not hold up other windows.
  return dispatch_(std::string(operation.get_string()), body.get_object(), origin);
}

}  // namespace lumivexora::signing
