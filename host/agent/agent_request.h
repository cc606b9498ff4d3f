#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "host/agent/agent_port.h"

class QObject;

// One request to the local agent on a connection of its own, with the time limits and the size
// cap the host applies to every answer. The connection's other end is identified before a byte
// is written, and the request goes out once, on that connection only: never again on another
// one, whoever listens on the port by then. An answer with any HTTP status is an answer; only
// an exchange that broke, or ran into a limit, is an error.
namespace host {

struct AgentReply {
  std::optional<QByteArray> body;  // absent when no whole answer arrived
  int statusCode = 0;              // 0 without an HTTP answer
  // The transport error as "<domain>:<code>" (the codes of QNetworkReply::NetworkError), absent
  // when the exchange itself worked (an HTTP error status is not a transport error).
  std::optional<QString> error;
  // Who took the connection; `nobody` when none could be told (refused, or never taken from
  // the listener's queue in time).
  agent_port::Listener peer;
  // The request was not written: the peer was not the agent and the request was for it alone.
  bool withheld = false;
};

struct AgentRequestLimits {
  int idleTimeoutMs = 1500;   // no byte for this long ends the request
  int totalTimeoutMs = 2000;  // the whole exchange
  // The connection must be made, its peer told and the request written within this; 0: only
  // the limits above.
  int sendTimeoutMs = 0;
  qint64 maximumBodyBytes = qint64{1024} * 1024;
};

// Whether a request may go to whoever took the connection, or to the host's own agent alone
// (it carries the app secret or a token).
enum class Recipient { anyone, agentOnly };

// Tells who holds the other end of a connection (agent_port::peerOf with the agent of this
// host); nullopt while that cannot be told yet.
using PeerCheck = std::function<std::optional<agent_port::Listener>(
    quint32 localAddress, quint16 localPort, quint32 remoteAddress, quint16 remotePort)>;

// "none:0" or the error itself, as the diagnostic lines show it.
QString errorForDiagnostic(const AgentReply& reply);

// Sends `request` (whole HTTP request bytes) to 127.0.0.1:`port`. `done` runs once on the main
// thread, unless `context` is destroyed first.
void sendAgentRequest(quint16 port, std::string request, Recipient recipient,
                      const AgentRequestLimits& limits, PeerCheck peerCheck, QObject* context,
                      std::function<void(AgentReply)> done);

}  // namespace host
