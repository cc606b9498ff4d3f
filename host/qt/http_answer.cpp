/*
 * Turns the status attribute of a finished reply into a number and a verdict.
 */
#include "host/qt/http_answer.h"

#include <QNetworkReply>

namespace host {

int httpStatus(const QNetworkReply& reply) {
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  return status.isValid() ? status.toInt() : 0;
}

bool serverAnsweredWithStatus(const QNetworkReply& reply) {
  const int status = httpStatus(reply);
  if (status <= 0) return false;
  // A 200 with an error gives false, a 503 with one true.
  return status >= 400 || reply.error() == QNetworkReply::NoError;
}

}  // namespace host
