#pragma once

#include <QString>
#include <QtGlobal>

// Who listens on the agent's port, as the system's socket tables say. The host sends its secret
// or a pairing token, and calls the agent ready, only when that listener is the agent it started.
namespace host::agent_port {

enum class Holder {
  nobody,      // nothing listens there
  agent,       // the agent process this host started
  staleAgent,  // an agent of this program, of this user, whose host is gone
  stranger,    // anything else: another program, another user's, one whose owner is hidden
};

struct Listener {
  Holder holder = Holder::nobody;
  qint64 pid = 0;    // the process holding it, where it could be seen
  unsigned uid = 0;  // the socket's owner
};

// The listeners on `port` at every address the host may reach the agent by (the loopback
// addresses of IPv4 and IPv6, and the wildcard addresses); with more than one, a stale agent
// counts first, then a stranger. `agentPid` is the agent this host started (0: none),
// `agentProgram` the agent's executable. A table that cannot be read gives a stranger.
Listener listenerOn(int port, qint64 agentPid, const QString& agentProgram);

// Asks a stale agent found by `listenerOn` to end, with SIGTERM or, when `force`, SIGKILL.
// False when `pid` no longer names such an agent (it ended, or the number was reused).
bool stopStaleAgent(qint64 pid, const QString& agentProgram, bool force);

}  // namespace host::agent_port
