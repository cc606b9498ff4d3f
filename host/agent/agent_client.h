#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "host/agent/agent_documents.h"

class QNetworkAccessManager;

namespace host {

class AgentSupervisor;
struct HostConstants;

// The host's requests to its agent: the health and printer polls, and the host-only routes,
// which carry the app secret. Answers are read by the one rule of http_answer.h and decoded
// here; each completion runs on the main thread, unless its `context` is gone first.
class AgentClient final : public QObject {
  Q_OBJECT

 public:
  AgentClient(const HostConstants& constants, const AgentSupervisor& supervisor,
              QObject* parent = nullptr);

  struct HealthReply {
    std::optional<AgentHealth> health;  // absent when the body does not decode
    QString error;                      // the transport error, "none:0" without one
    int statusCode = 0;                 // 0 without an HTTP answer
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
  // gets `failureMessage`, with another program there a message that says so; either way on the
  // next turn of the event loop, and nothing is sent.
  void appRequest(const char* path, const std::optional<QString>& ticket,
                  const QString& failureMessage, QObject* context, AppCompletion completion);

 private:
  QNetworkAccessManager* pollSession();
  QNetworkAccessManager* appSession();

  const HostConstants& constants_;
  const AgentSupervisor& supervisor_;
  QNetworkAccessManager* pollSession_ = nullptr;
  QNetworkAccessManager* appSession_ = nullptr;
};

}  // namespace host
