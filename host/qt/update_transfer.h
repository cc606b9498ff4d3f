#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "host/core/update_server.h"

class QNetworkAccessManager;
class QNetworkReply;

// Requests to the update server and reading their replies as they arrive.
namespace host {

// A GET for the update server: the User-Agent "Lumivexora-Print/<version>", nothing from or into
// a cache, no cookies or remembered credentials, up to kMaximumRedirects redirects followed, ended
// when no byte moves for `idleTimeoutMs` (connecting included), and the system's trust store plus
// `caFile` when one is given (verification stays on either way).
QNetworkRequest updateRequest(const QUrl& url, const QString& appVersion, const QString& caFile,
                              int idleTimeoutMs);
inline constexpr int kMaximumRedirects = 5;

// One GET on the update session, handed on piece by piece as it arrives. The head and each
// piece go to the sink, which may end the transfer at once by returning a failure; the
// completion then runs exactly once with the HTTP status (0 without an HTTP reply) and the
// failure, if any. The object deletes itself after the completion. Redirects to https addresses
// are followed (a CDN); the sink sees the answer at the end of them. A redirect that is not
// followed (to another scheme, or past kMaximumRedirects) is itself the answer the sink judges.
class UpdateTransfer : public QObject {
  Q_OBJECT

 public:
  using Sink = core::UpdateSink;
  using Completion = core::UpdateDone;

  // `parent` owns the transfer; when it goes first, nothing is called any more. The whole
  // exchange may last `totalTimeoutMs`.
  UpdateTransfer(QNetworkAccessManager* session, const QNetworkRequest& request, int totalTimeoutMs,
                 Sink sink, Completion completion, QObject* parent);
  ~UpdateTransfer() override;

 private:
  void headArrived();
  void redirected(const QUrl& target);
  // The reply ends on a redirect head that was held back: that head is the answer.
  void endOnHeldRedirect();
  void readAvailable();
  void drain();
  void replyFinished();
  void end(std::optional<core::UpdateError> failure);

  QPointer<QNetworkReply> reply_;
  Sink sink_;
  Completion completion_;
  QTimer totalTimer_;
  QTimer drainTimer_;
  std::unique_ptr<char[]> buffer_;
  int status_ = 0;
  // A 3xx head, held back while it may still be followed.
  int heldRedirectStatus_ = 0;
  bool headSeen_ = false;
  bool ended_ = false;
};

// The core's update server: Qt's network access with the update request's rules.
class QtUpdateServer final : public QObject, public core::UpdateServer {
 public:
  QtUpdateServer(QString appVersion, QString caFile, int idleTimeoutMs, int totalTimeoutMs,
                 QObject* parent = nullptr);
  void get(const std::string& url, core::UpdateSink sink, core::UpdateDone done) override;

 private:
  QString appVersion_;
  QString caFile_;
  int idleTimeoutMs_;
  int totalTimeoutMs_;
  QNetworkAccessManager* session_;
};

}  // namespace host
