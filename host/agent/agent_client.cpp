/*
 * Builds the host's HTTP requests to its agent, hands them to sendAgentRequest with a check of who
 * holds the connection, and turns the raw replies into decoded results or a message for the user.
 * The health poll accepts an answer from anyone and passes on who gave it, so that the caller can
 * judge; the printer poll and the secret-bearing POST are addressed to the host's own agent only.
 * Limits differ in the same way: defaults for polls, minutes for the POST.
 */
#include "host/agent/agent_client.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <string>

#include "contract/agent_contract.hpp"
#include "host/agent/agent_request.h"
#include "host/agent/agent_supervisor.h"
#include "host/agent/http_exchange.h"
#include "host/app/host_constants.h"

namespace host {
namespace {

namespace contract = lumivexora::contract;

// The agent may wait on the portal (up to 90 s a request) and on CryptoPro, so an answer may take
// minutes: the request has a minute to get out, the answer three minutes from the start.
const AgentRequestLimits kAppChannelLimits{
    .idleTimeoutMs = 180000, .totalTimeoutMs = 180000, .sendTimeoutMs = 60000};

}  // namespace

// Both arguments are kept as references, so they must outlive the client.
AgentClient::AgentClient(const HostConstants& constants, const AgentSupervisor& supervisor,
                         QObject* parent)
    : QObject(parent), constants_(constants), supervisor_(supervisor) {}

AgentRequestLimits AgentClient::pollLimits() {
  return {};
}

// The lambda holds the supervisor itself and not this client, so a check that runs late depends
// only on the supervisor being alive.
PeerCheck AgentClient::peerCheck() const {
  return [&supervisor = supervisor_](quint32 localAddress, quint16 localPort, quint32 remoteAddress,
                                     quint16 remotePort) {
    return supervisor.peerOf(localAddress, localPort, remoteAddress, remotePort);
  };
}

std::string AgentClient::request(const char* method, const char* path, const http::Headers& headers,
                                 const std::string& body) const {
  const std::string host = "127.0.0.1:" + std::to_string(constants_.privateAgentURL.port());
  return http::requestText(method, path, host, headers, body);
}

void AgentClient::fetchHealth(QObject* context, std::function<void(HealthReply)> done) {
  sendAgentRequest(agentPort(), request("GET", contract::path::HEALTH, {}, {}), Recipient::anyone,
                   pollLimits(), peerCheck(), context, [done = std::move(done)](AgentReply reply) {
                     HealthReply result;
                     // The body is decoded whatever the status code, so a reply can carry both a
                     // health document and a code other than 200; the receiver has to test both.
                     if (reply.body) result.health = decodeAgentHealth(*reply.body);
                     result.error = errorForDiagnostic(reply);
                     result.statusCode = reply.statusCode;
                     result.peer = reply.peer;
                     done(std::move(result));
                   });
}

void AgentClient::fetchPrinters(QObject* context, std::function<void(PrintersReply)> done) {
  // No secret goes with it, but only the agent's own list is ever shown.
  sendAgentRequest(
      agentPort(), request("GET", contract::path::PRINTERS, {}, {}), Recipient::agentOnly,
      pollLimits(), peerCheck(), context, [done = std::move(done)](AgentReply reply) {
        PrintersReply result;
        if (reply.body) {
          result.response = decodePrintersResponse(*reply.body);
          // The refusal is read only from a status other than 200; a 200 whose body does not
          // decode leaves both response and refusal absent.
          if (reply.statusCode != 200) result.refusal = decodeAgentError(*reply.body);
        }
        // A withheld request gets an error text of its own, which keeps a foreign program on the
        // port apart from a transport error in the log.
        result.error = reply.withheld ? QStringLiteral("peer:stranger") : errorForDiagnostic(reply);
        result.statusCode = reply.statusCode;
        done(std::move(result));
      });
}

void AgentClient::appRequest(const char* path, const std::optional<QString>& ticket,
                             const QString& failureMessage, QObject* context,
                             AppCompletion completion) {
  // A port the agent would refuse: no agent of this host is anywhere to be reached.
  if (constants_.rejectedAgentPort) {
    // The completion is put off to the event loop, so the caller never sees it run inside its own
    // call, and it is dropped if the context is destroyed first.
    QTimer::singleShot(0, context, [completion = std::move(completion), failureMessage] {
      completion(std::nullopt, failureMessage);
    });
    return;
  }
  QJsonObject body;
  if (ticket) body.insert(QStringLiteral("pairingToken"), *ticket);
  const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
  const http::Headers headers{{"Content-Type", "application/json"},
                              {contract::APP_SECRET_HEADER, supervisor_.appSecret().toStdString()}};
  const int port = constants_.privateAgentURL.port();
  sendAgentRequest(agentPort(), request("POST", path, headers, json.toStdString()),
                   Recipient::agentOnly, kAppChannelLimits, peerCheck(), context,
                   [failureMessage, port, completion = std::move(completion)](AgentReply reply) {
                     // All three conditions are needed: a 200 whose transfer broke off still
                     // counts as a failure.
                     if (!reply.error && reply.statusCode == 200 && reply.body) {
                       completion(*reply.body, std::nullopt);
                       return;
                     }
                     // Tested before the body is looked at, because nothing was sent and the
                     // generic failure message would hide the real reason.
                     if (reply.withheld) {
                       completion(std::nullopt,
                                  QStringLiteral("Порт %1 занят другой программой: приложение ей "
                                                 "ничего не передаёт.")
                                      .arg(port));
                       return;
                     }
                     std::optional<QString> message;
                     if (reply.body) message = decodeAgentError(*reply.body);
                     completion(std::nullopt, message.value_or(failureMessage));
                   });
}

quint16 AgentClient::agentPort() const {
  return static_cast<quint16>(constants_.privateAgentURL.port());
}

}  // namespace host
