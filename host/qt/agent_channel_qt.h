#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/agent_channel.h"

// The agent channel of the Qt shell: each request on a QTcpSocket of its own to 127.0.0.1, its
// peer told (by `PeerCheck`) before a byte is written, written once, and its answer read by the
// core's bounded reader. A stranger never gets a request that is for the agent alone, and no
// request is ever sent again on another connection.
namespace host {

// Who holds the other end of the connection from `local` to `remote` (IPv4, host order);
// nullopt while that cannot be told yet.
using PeerCheck = std::function<std::optional<core::PortHolder>(
    quint32 localAddress, quint16 localPort, quint32 remoteAddress, quint16 remotePort)>;

// Whether a request may go to whoever took the connection, or to the host's own agent alone (it
// carries the app secret or a token, or asks for what only the agent's own answer may show).
enum class AgentRecipient { anyone, agentOnly };

class QtAgentChannel final : public QObject, public core::AgentChannel {
 public:
  QtAgentChannel(int port, std::string appSecret, PeerCheck peerCheck, QObject* parent = nullptr);

  void health(core::ReplyHandler done) override;
  void printers(core::ReplyHandler done) override;
  void hostOnly(std::string_view path, std::string body, core::ReplyHandler done) override;

 private:
  void send(std::string request, AgentRecipient recipient, const core::RequestLimits& limits,
            core::ReplyHandler done);
  std::string hostHeader() const;

  quint16 port_;
  std::string appSecret_;
  PeerCheck peerCheck_;
};

}  // namespace host
