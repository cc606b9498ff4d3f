#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

#include "host/core/agent_channel.h"

// Who answers on the agent's port, as the system's socket tables say. The host sends its secret
// or a pairing token, and calls the agent ready, only when the connection it is about to write to
// is held by the agent it started.
namespace host::agent_port {

// The other end of a TCP connection this host opened over IPv4 from `localAddress`:`localPort`
// to `remoteAddress`:`remotePort` (addresses and ports in host order), as the kernel's socket
// diagnostics and the processes' descriptors say. nullopt while that cannot be told yet: the
// connection still waits in its listener's queue (no process has taken it), or the kernel does
// not know it (yet, or any more). A connection another user's listener holds is that user's from
// the start. Only the process this host started (`agentPid`, 0: none) is the agent.
std::optional<core::PortHolder> peerOf(quint32 localAddress, quint16 localPort,
                                       quint32 remoteAddress, quint16 remotePort, qint64 agentPid,
                                       const QString& agentProgram);

// Asks a stale agent found by `peerOf` to end, with SIGTERM or, when `force`, SIGKILL.
// False when `pid` no longer names such an agent (it ended, or the number was reused).
bool stopStaleAgent(qint64 pid, const QString& agentProgram, bool force);

}  // namespace host::agent_port
