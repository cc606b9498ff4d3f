#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/clock.hpp"

namespace lumivexora::signing {

// Performs one relay operation for the origin that opened the window and returns its answer.
// Throws whatever the operation throws (the HTTP layer maps it).
using BrowserDispatch = std::function<boost::json::value(
    const std::string& operation, const boost::json::object& body, const std::string& origin)>;

struct RelayPage {
  std::string html;
  std::string content_security_policy;
};

// Where the relay page sends the portal's requests: the agent's route and the header that
// carries the window's capability. The routes own both; the page only repeats them.
struct RelayEndpoint {
  std::string path;
  std::string capability_header;
};

// The browser relay: the agent's own page that a portal window opens, and the per-window
// sessions through which that page forwards the portal's requests. A session is named by a
// random capability that only the page's script holds, lives one hour and accepts each request
// identifier once.
class BrowserBridge {
 public:
  static constexpr double session_lifetime_seconds = 3600;
  static constexpr std::size_t max_sessions = 32;
  static constexpr std::size_t max_requests_per_session = 512;

  // `origins` are the portal origins a window may serve; `clock` must outlive the bridge.
  BrowserBridge(std::set<std::string> origins, RelayEndpoint endpoint, BrowserDispatch dispatch,
                const Clock& clock = system_clock());

  // A new session and its page. Throws agent::InvalidInput when the origin is not permitted or
  // the nonce is not an identifier; std::runtime_error when no random bytes can be had.
  RelayPage page(const std::string& origin, const std::string& nonce);

  // Checks the payload {id, body, operation} and the session named by `capability`, uses up the
  // identifier and dispatches outside the lock. Throws agent::InvalidInput for a malformed
  // payload or a repeated (or 513th) identifier, agent::PermissionDenied for an unknown or
  // expired session; an identifier is used up only once these checks pass.
  boost::json::value request(std::string_view capability, const boost::json::value& payload);

  // Identifier pattern: 20 to 100 characters of A-Z, a-z, 0-9, "_" and "-".
  static bool is_identifier(std::string_view text);

 private:
  struct Session {
    std::string capability;
    std::string origin;
    std::string nonce;
    double expires_at;
    std::unordered_set<std::string> request_ids;
  };

  const std::set<std::string> origins_;
  const RelayEndpoint endpoint_;
  const BrowserDispatch dispatch_;
  const Clock& clock_;
  std::mutex lock_;               // guards sessions_ and each session's request_ids
  std::deque<Session> sessions_;  // oldest first
};

}  // namespace lumivexora::signing
