#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QObject;

// One request to the local agent, with the time limits and the size cap the host applies to
// every answer, and no redirect ever followed. An answer with any HTTP status is an answer (the
// rule of http_answer.h); only an exchange that broke, or ran into a limit, is an error.
namespace host {

struct AgentReply {
  std::optional<QByteArray> body;  // absent when nothing arrived
  int statusCode = 0;              // 0 without an HTTP answer
  // The transport error as "<domain>:<code>", absent when the exchange itself worked (an HTTP
  // error status is not a transport error).
  std::optional<QString> error;
  QString errorText;  // the transport's description of `error`
};

struct AgentRequestLimits {
  int idleTimeoutMs = 1500;   // no byte for this long ends the request
  int totalTimeoutMs = 2000;  // the whole exchange
  // The request must be connected and sent within this; 0: only the limits above.
  int sendTimeoutMs = 0;
  qint64 maximumBodyBytes = qint64{1024} * 1024;
};

// "none:0" or the error itself, as the diagnostic lines show it.
QString errorForDiagnostic(const AgentReply& reply);

// Sends `verb` with `body` (empty for GET). `done` runs once on the main thread, unless
// `context` is destroyed first.
void sendAgentRequest(QNetworkAccessManager* manager, QNetworkRequest request,
                      const QByteArray& verb, const QByteArray& body,
                      const AgentRequestLimits& limits, QObject* context,
                      std::function<void(AgentReply)> done);

}  // namespace host
