#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// How the core talks to its agent: three requests, each on a connection of its own to the agent's
// address, sent once (never again on another connection, whoever holds the port by then). The
// shell writes the bytes and identifies the process that took the connection before it writes
// any; the core decides what the answers mean.
namespace host::core {

// Who took a connection to the agent's port.
enum class Holder {
  nobody,      // none could be told: refused, or never taken from the listener's queue in time
  agent,       // the agent process this host started
  staleAgent,  // an agent of this program, of this user, whose host is gone
  stranger,    // anything else: another program, another user's, one whose owner is hidden
};

struct PortHolder {
  Holder holder = Holder::nobody;
  std::int64_t pid = 0;   // the process holding it, where it could be seen (0: unknown)
  std::uint32_t uid = 0;  // the owner of its socket (POSIX); 0 where the system has none

  bool operator==(const PortHolder&) const = default;
};

struct AgentReply {
  // The body of a whole answer (any status); absent when none arrived.
  std::optional<std::string> body;
  int status = 0;  // 0 without an HTTP answer
  // The transport's failure as "<domain>:<code>" as the log shows it (the Qt shell writes the
  // codes of QNetworkReply::NetworkError: 1 refused, 2 closed early, 4 timed out, 299 too large,
  // 399 not HTTP); absent when the exchange itself worked.
  std::optional<std::string> error;
  PortHolder peer;
  // Not written: the request was for the agent alone, and `peer` is not it.
  bool withheld = false;
};

using ReplyHandler = std::function<void(AgentReply)>;

// The limits of one request: no byte for `idleMs` ends it, and so does `totalMs` in all; the
// connection must be made, its peer told and the request written within `sendMs` (0: only the
// other two); an answer's body may hold `maximumBodyBytes`.
struct RequestLimits {
  int idleMs = 1500;
  int totalMs = 2000;
  int sendMs = 0;
  std::size_t maximumBodyBytes = std::size_t{1024} * 1024;
};
// The health and printer polls.
inline constexpr RequestLimits kPollLimits{};
// The host-only requests: the agent may wait on the portal (up to 90 s) and on CryptoPro.
inline constexpr RequestLimits kHostOnlyLimits{180000, 180000, 60000, std::size_t{1024} * 1024};

// Every handler runs once, later, on the shell's main thread; none runs after the channel is
// destroyed.
class AgentChannel {
 public:
  virtual ~AgentChannel() = default;
  // GET /v1/health (kPollLimits), to whoever took the connection; `peer` says who that was.
  virtual void health(ReplyHandler done) = 0;
  // GET /v1/printers (kPollLimits), to the agent alone.
  virtual void printers(ReplyHandler done) = 0;
  // POST `path` (a host-only route of the contract) with the JSON `body`, Content-Type
  // application/json and the app secret in its header (kHostOnlyLimits), to the agent alone.
  virtual void hostOnly(std::string_view path, std::string body, ReplyHandler done) = 0;
};

}  // namespace host::core
