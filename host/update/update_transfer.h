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

#include "host/update/update_error.h"

class QNetworkAccessManager;
class QNetworkReply;

// Requests to the update server and reading their replies as they arrive.
namespace host::update {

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
  struct Sink {
    // The status and the announced body length (-1 when none, or when the body arrives
    // compressed and its length says nothing about what will be handed on).
    std::function<std::optional<UpdateError>(int status, qint64 announcedLength)> head;
    std::function<std::optional<UpdateError>(const char* data, qint64 size)> data;
  };
  using Completion = std::function<void(int status, std::optional<UpdateError> failure)>;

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
  void end(std::optional<UpdateError> failure);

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

}  // namespace host::update
