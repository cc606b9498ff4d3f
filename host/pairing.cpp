#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

#include "host/agent_request.h"
#include "host/app_delegate.h"

// Pairing links, the confirmation dialog and the one sender of host-only requests.
namespace host {

void AppDelegate::openURLs(const QList<QUrl>& urls) {
  Q_UNUSED(urls);  // pairing links: in progress
}

void AppDelegate::processPendingPairing() {}

void AppDelegate::showPairingConfirmation(const QString& token, const PairingPreview& preview) {
  Q_UNUSED(token);
  Q_UNUSED(preview);
}

void AppDelegate::pairingRequest(const QString& path, const std::optional<QString>& ticket,
                                 const QString& failureMessage, PairingCompletion completion) {
  QUrl url = constants_.privateAgentURL;
  url.setPath(QLatin1Char('/') + path);
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setRawHeader("X-Ostrivel-App", appSecret.toLatin1());
  QJsonObject body;
  if (ticket) body.insert(QStringLiteral("pairingToken"), *ticket);
  const AgentRequestLimits limits{180000, 180000, 1024 * 1024};
  sendAgentRequest(pairingSession(), request, "POST",
                   QJsonDocument(body).toJson(QJsonDocument::Compact), limits, this,
                   [failureMessage, completion = std::move(completion)](AgentReply reply) {
                     if (!reply.error && reply.statusCode == 200 && reply.body) {
                       completion(*reply.body, std::nullopt);
                       return;
                     }
                     QString message = failureMessage;
                     if (reply.body) {
                       const QJsonDocument document = QJsonDocument::fromJson(*reply.body);
                       const QJsonValue error = document.object().value(QStringLiteral("error"));
                       if (document.isObject() && error.isString()) message = error.toString();
                     }
                     completion(std::nullopt, message);
                   });
}

}  // namespace host
