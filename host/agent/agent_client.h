#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "host/agent/agent_documents.h"
#include "host/agent/agent_port.h"
#include "host/agent/agent_request.h"
#include "host/agent/http_exchange.h"

namespace host {

class AgentSupervisor;
struct HostConstants;

// The host's requests to its agent: the health and printer polls, and the host-only routes,
// which carry the app secret. Each goes to the agent's address by IP literal on a connection of
// its own, once: the host-only requests and the printer poll only when that connection is held
// by the agent this host started. Answers are decoded here; each completion runs on the main
// thread, unless its `context` is gone first.
class AgentClient final : public QObject {
  Q_OBJECT

 public:
  AgentClient(const HostConstants& constants, const AgentSupervisor& supervisor,
              QObject* parent = nullptr);

  struct HealthReply {
    std::optional<AgentHealth> health;  // absent when the body does not decode
    QString error;                      // the transport error, "none:0" without one
    int statusCode = 0;                 // 0 without an HTTP answer
    agent_port::Listener peer;          // who answered; `nobody` when none could be told
  };
  struct PrintersReply {
    std::optional<PrintersResponse> response;
    // The agent's message when it answered with an error status.
    std::optional<QString> refusal;
    QString error;
    int statusCode = 0;
  };
  void fetchHealth(QObject* context, std::function<void(HealthReply)> done);
  void fetchPrinters(QObject* context, std::function<void(PrintersReply)> done);

  // The body of a 200 answer, or the message to show: the agent's own `error`, else
  // `failureMessage`.
  using AppCompletion =
      std::function<void(std::optional<QByteArray> body, std::optional<QString> error)>;
  // POST to a host-only route (pairingRequest) with {"pairingToken": ticket} or {}. The secret and
  // the token go only to the agent this host started: with nobody on the port the completion
  // gets `failureMessage`, with another program there a message that says so, and nothing is
  // sent. A request whose connection breaks is never sent again.
  void appRequest(const char* path, const std::optional<QString>& ticket,
                  const QString& failureMessage, QObject* context, AppCompletion completion);

 private:
  static AgentRequestLimits pollLimits();
  PeerCheck peerCheck() const;
  std::string request(const char* method, const char* path, const http::Headers& headers,
                      const std::string& body) const;
  quint16 agentPort() const;

  const HostConstants& constants_;
  const AgentSupervisor& supervisor_;
};

}  // namespace host
