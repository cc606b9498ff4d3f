#include "host/agent/agent_client.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include "contract/agent_contract.hpp"
#include "host/agent/agent_request.h"
#include "host/agent/agent_supervisor.h"
#include "host/app/host_constants.h"

namespace host {
namespace {

namespace contract = lumivexora::contract;

// The agent may wait on the portal (up to 90 s a request) and on CryptoPro, so an answer may take
// minutes: the request has a minute to get out, the answer three minutes from the start.
const AgentRequestLimits kAppChannelLimits{
    .idleTimeoutMs = 180000, .totalTimeoutMs = 180000, .sendTimeoutMs = 60000};

// Sessions to the agent never go through a proxy: the agent is on this machine.
QNetworkAccessManager* makeLocalSession(QObject* parent) {
  auto* manager = new QNetworkAccessManager(parent);
  manager->setProxy(QNetworkProxy::NoProxy);
  manager->setCookieJar(nullptr);
  return manager;
}

QUrl withPath(QUrl base, const char* path) {
  base.setPath(QString::fromLatin1(path));
  return base;
}

}  // namespace

AgentClient::AgentClient(const HostConstants& constants, const AgentSupervisor& supervisor,
                         QObject* parent)
    : QObject(parent), constants_(constants), supervisor_(supervisor) {}

QNetworkAccessManager* AgentClient::pollSession() {
  if (!pollSession_) pollSession_ = makeLocalSession(this);
  return pollSession_;
}

QNetworkAccessManager* AgentClient::appSession() {
  if (!appSession_) appSession_ = makeLocalSession(this);
  return appSession_;
}

void AgentClient::fetchHealth(QObject* context, std::function<void(HealthReply)> done) {
  sendAgentRequest(
      pollSession(), QNetworkRequest(withPath(constants_.agentBaseURL, contract::path::HEALTH)),
      "GET", {}, AgentRequestLimits{}, context, [done = std::move(done)](AgentReply reply) {
        HealthReply result;
        if (reply.body) result.health = decodeAgentHealth(*reply.body);
        result.error = errorForDiagnostic(reply);
        result.statusCode = reply.statusCode;
        done(std::move(result));
      });
}

void AgentClient::fetchPrinters(QObject* context, std::function<void(PrintersReply)> done) {
  sendAgentRequest(
      pollSession(), QNetworkRequest(withPath(constants_.agentBaseURL, contract::path::PRINTERS)),
      "GET", {}, AgentRequestLimits{}, context, [done = std::move(done)](AgentReply reply) {
        PrintersReply result;
        if (reply.body) {
          result.response = decodePrintersResponse(*reply.body);
          if (reply.statusCode != 200) result.refusal = decodeAgentError(*reply.body);
        }
        result.error = errorForDiagnostic(reply);
        result.statusCode = reply.statusCode;
        done(std::move(result));
      });
}

void AgentClient::appRequest(const char* path, const std::optional<QString>& ticket,
                             const QString& failureMessage, QObject* context,
                             AppCompletion completion) {
  const agent_port::Listener listener = supervisor_.portListener();
  if (listener.holder != agent_port::Holder::agent) {
    const QString message =
        listener.holder == agent_port::Holder::nobody
            ? failureMessage
            : QStringLiteral("Порт %1 занят другой программой: приложение ей ничего не передаёт.")
                  .arg(constants_.privateAgentURL.port());
    QTimer::singleShot(0, context, [completion = std::move(completion), message] {
      completion(std::nullopt, message);
    });
    return;
  }
  QNetworkRequest request(withPath(constants_.privateAgentURL, path));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setRawHeader(contract::APP_SECRET_HEADER, supervisor_.appSecret().toLatin1());
  QJsonObject body;
  if (ticket) body.insert(QStringLiteral("pairingToken"), *ticket);
  sendAgentRequest(appSession(), request, "POST",
                   QJsonDocument(body).toJson(QJsonDocument::Compact), kAppChannelLimits, context,
                   [failureMessage, completion = std::move(completion)](AgentReply reply) {
                     if (!reply.error && reply.statusCode == 200 && reply.body) {
                       completion(*reply.body, std::nullopt);
                       return;
                     }
                     std::optional<QString> message;
                     if (reply.body) message = decodeAgentError(*reply.body);
                     completion(std::nullopt, message.value_or(failureMessage));
                   });
}

}  // namespace host
