/*
 * Sends one request and gathers its answer under a deadline, an idle timeout and a size cap. The
 * signal handlers share a buffer and ownError, which records why the host itself stopped the
 * request. Each limit sets ownError and then aborts, and the finished handler turns what was
 * gathered into a single AgentReply.
 */
#include "host/agent_request.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace host {
namespace {

// Qt reports HTTP error statuses (4xx, 5xx) as content and server errors (201-299, 401-499);
// for the host an answer with any status is an answer. Protocol errors (301-399) stay failures:
// they mean the answer was not HTTP as it should be.
bool isStatusDerived(QNetworkReply::NetworkError error) {
  // A 404 arrives as Qt error 203 and counts as an answer; a refused connection is error 1 and
  // does not.
  const int code = static_cast<int>(error);
  return (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

}  // namespace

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
  // After abort() the reply reports a cancelled operation, so the real reason has to be kept here.
  auto ownError = std::make_shared<std::optional<QNetworkReply::NetworkError>>();

  // Being a child of the reply, the timer goes away with it and cannot fire on a deleted reply.
  auto* deadline = new QTimer(reply);
  deadline->setSingleShot(true);
  // The reason is stored before abort(), because abort() can emit finished() at once and that
  // handler reads it.
  QObject::connect(deadline, &QTimer::timeout, reply, [reply, ownError] {
    *ownError = QNetworkReply::TimeoutError;
    reply->abort();
  });
  deadline->start(limits.totalTimeoutMs);

  // A body of exactly cap bytes passes; one byte more is enough to prove it too large, hence the
  // read buffer of cap + 1.
  const qint64 cap = limits.maximumBodyBytes;
  // Qt reads no further ahead than this, so a huge answer never sits in memory whole.
  reply->setReadBufferSize(cap + 1);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, ownError, cap] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // A declared length over the cap ends the request early; without the header, the count in
    // readyRead decides.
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

  // The handlers live on the reply, not on context, so this guard tells whether the receiver still
  // exists when the request ends.
  QPointer<QObject> guard(context);
  QObject::connect(
      reply, &QNetworkReply::finished, reply,
      [reply, buffer, ownError, guard, cap, done = std::move(done)] {
        reply->deleteLater();
        if (!guard) return;
        AgentReply result;
        // Bytes may still be waiting at the end, and they are held to the same cap.
        if (!*ownError && reply->bytesAvailable() > 0) {
          if (buffer->size() + reply->bytesAvailable() > cap) {
            *ownError = QNetworkReply::UnknownContentError;
          } else {
            buffer->append(reply->readAll());
          }
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) result.statusCode = status.toInt();
        QNetworkReply::NetworkError error = reply->error();
        // The host's own reason outranks Qt's: a passed deadline is reported as "QNetworkReply:4".
        if (*ownError) error = **ownError;
        if (error != QNetworkReply::NoError &&
            !(result.statusCode > 0 && isStatusDerived(error) && !*ownError)) {
          result.error = QStringLiteral("QNetworkReply:%1").arg(static_cast<int>(error));
          result.errorText = reply->errorString();
        }
        // A failed exchange drops its partial bytes, while a 204 yields a present but empty body.
        if (!result.error && (result.statusCode > 0 || !buffer->isEmpty())) {
          result.body = *buffer;
        }
        done(std::move(result));
      });
}

}  // namespace host
