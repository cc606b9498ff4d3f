#include "host/agent/agent_request.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include "host/common/http_answer.h"

namespace host {

QString errorForDiagnostic(const AgentReply& reply) {
  return reply.error.value_or(QStringLiteral("none:0"));
}

void sendAgentRequest(QNetworkAccessManager* manager, QNetworkRequest request,
                      const QByteArray& verb, const QByteArray& body,
                      const AgentRequestLimits& limits, QObject* context,
                      std::function<void(AgentReply)> done) {
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setTransferTimeout(limits.idleTimeoutMs);

  QNetworkReply* reply = manager->sendCustomRequest(request, verb, body);
  auto buffer = std::make_shared<QByteArray>();
  auto ownError = std::make_shared<std::optional<QNetworkReply::NetworkError>>();

  const auto startDeadline = [reply, ownError](int ms) {
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, ownError] {
      *ownError = QNetworkReply::TimeoutError;
      reply->abort();
    });
    deadline->start(ms);
    return deadline;
  };
  startDeadline(limits.totalTimeoutMs);
  if (limits.sendTimeoutMs > 0) {
    QTimer* sending = startDeadline(limits.sendTimeoutMs);
    QObject::connect(reply, &QNetworkReply::requestSent, sending, &QTimer::stop);
  }

  const qint64 cap = limits.maximumBodyBytes;
  // Qt reads no further ahead than this, so a huge answer never sits in memory whole.
  reply->setReadBufferSize(cap + 1);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, ownError, cap] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (*ownError || !length.isValid() || length.toLongLong() <= cap) return;
    *ownError = QNetworkReply::UnknownContentError;
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, buffer, ownError, cap] {
    if (*ownError) return;
    if (buffer->size() + reply->bytesAvailable() > cap) {
      *ownError = QNetworkReply::UnknownContentError;
      reply->abort();
      return;
    }
    buffer->append(reply->readAll());
  });

  QPointer<QObject> guard(context);
  QObject::connect(reply, &QNetworkReply::finished, reply,
                   [reply, buffer, ownError, guard, cap, done = std::move(done)] {
                     reply->deleteLater();
                     if (!guard) return;
                     AgentReply result;
                     if (!*ownError && reply->bytesAvailable() > 0) {
                       if (buffer->size() + reply->bytesAvailable() > cap) {
                         *ownError = QNetworkReply::UnknownContentError;
                       } else {
                         buffer->append(reply->readAll());
                       }
                     }
                     result.statusCode = httpStatus(*reply);
                     if (*ownError || !serverAnsweredWithStatus(*reply)) {
                       const QNetworkReply::NetworkError error = ownError->value_or(reply->error());
                       result.error =
                           QStringLiteral("QNetworkReply:%1").arg(static_cast<int>(error));
                       result.errorText = reply->errorString();
                     } else {
                       result.body = *buffer;
                     }
                     done(std::move(result));
                   });
}

}  // namespace host
