#include "host/qt/update_transfer.h"

#include <errno.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <map>
#include <system_error>

#include "host/qt/http_answer.h"

namespace host {
namespace {

// Qt keeps at most this much of a reply unread before it stops reading the socket, so a slow
// disk holds the download back instead of filling memory. Much less stalls Qt's reader thread
// between hand-overs: with 1 MiB a 300 MiB download took twice as long.
constexpr qint64 kReadBufferBytes = qint64{8} * 1024 * 1024;
// The body is taken once this much has gathered (or the reply has ended): Qt hands it over in
// pieces of a few KiB, and a write and a digest update for each would cost more than the bytes.
constexpr qint64 kBatchBytes = qint64{1024} * 1024;
constexpr qint64 kChunkBytes = qint64{1024} * 1024;
constexpr int kBatchWaitMs = 50;

// The system's trust store and the extra authorities of `caFile`.
QSslConfiguration trustWith(const QString& caFile) {
  // Built once per file: the system store is read in full when a CA is added to it.
  static std::map<QString, QSslConfiguration> cache;
  const auto found = cache.find(caFile);
  if (found != cache.end()) return found->second;
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
  QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
  authorities += QSslCertificate::fromPath(caFile, QSsl::Pem);
  configuration.setCaCertificates(authorities);
  cache.emplace(caFile, configuration);
  return configuration;
}

std::string timedOutDescription() {
  return std::error_code(ETIMEDOUT, std::generic_category()).message();
}

// What the user reads for a failure of Qt's network access.
core::NetworkFailure failureOf(QNetworkReply::NetworkError code) {
  switch (code) {
    case QNetworkReply::TimeoutError:
    // The idle limit ends a reply as cancelled; the host cancels no transfer otherwise.
    case QNetworkReply::OperationCanceledError:
      return core::NetworkFailure::timedOut;
    case QNetworkReply::HostNotFoundError:
      return core::NetworkFailure::hostNotFound;
    case QNetworkReply::ConnectionRefusedError:
      return core::NetworkFailure::refused;
    case QNetworkReply::SslHandshakeFailedError:
      return core::NetworkFailure::secureChannel;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
      return core::NetworkFailure::proxy;
    default:
      return core::NetworkFailure::other;
  }
}

core::UpdateError networkError(QNetworkReply::NetworkError code, std::string detail) {
  return core::networkError(failureOf(code), static_cast<int>(code), std::move(detail));
}

}  // namespace

QNetworkRequest updateRequest(const QUrl& url, const QString& appVersion, const QString& caFile,
                              int idleTimeoutMs) {
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::UserAgentHeader,
                    QStringLiteral("Lumivexora-Print/") + appVersion);
  // Never to a less safe scheme; the transfer itself admits https targets only.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(kMaximumRedirects);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  request.setTransferTimeout(idleTimeoutMs);
  // Without an extra file Qt's default applies: the system store, peers verified. Leaving it
  // untouched also keeps the TLS set-up off the main thread.
  if (!caFile.isEmpty()) request.setSslConfiguration(trustWith(caFile));
  return request;
}

UpdateTransfer::UpdateTransfer(QNetworkAccessManager* session, const QNetworkRequest& request,
                               int totalTimeoutMs, Sink sink, Completion completion,
                               QObject* parent)
    : QObject(parent),
      sink_(std::move(sink)),
      completion_(std::move(completion)),
      buffer_(std::make_unique<char[]>(kChunkBytes)) {
  reply_ = session->get(request);
  reply_->setReadBufferSize(kReadBufferBytes);
  connect(reply_, &QNetworkReply::metaDataChanged, this, &UpdateTransfer::headArrived);
  connect(reply_, &QNetworkReply::redirected, this, &UpdateTransfer::redirected);
  connect(reply_, &QIODevice::readyRead, this, &UpdateTransfer::readAvailable);
  connect(reply_, &QNetworkReply::finished, this, &UpdateTransfer::replyFinished);
  totalTimer_.setSingleShot(true);
  connect(&totalTimer_, &QTimer::timeout, this,
          [this] { end(networkError(QNetworkReply::TimeoutError, timedOutDescription())); });
  totalTimer_.start(totalTimeoutMs);
  drainTimer_.setSingleShot(true);
  drainTimer_.setInterval(kBatchWaitMs);
  connect(&drainTimer_, &QTimer::timeout, this, &UpdateTransfer::drain);
}

UpdateTransfer::~UpdateTransfer() {
  if (reply_) {
    reply_->disconnect(this);
    reply_->abort();
    reply_->deleteLater();
  }
}

void UpdateTransfer::headArrived() {
  if (headSeen_ || ended_ || !reply_) return;
  const int status = httpStatus(*reply_);
  if (status == 0) return;
  if (status >= 300 && status <= 399) {
    // Followed, or (when it ends the reply) the answer.
    heldRedirectStatus_ = status;
    return;
  }
  heldRedirectStatus_ = 0;
  headSeen_ = true;
  status_ = status;
  qint64 announced = -1;
  const QByteArray encoding = reply_->rawHeader("Content-Encoding").trimmed().toLower();
  const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
  if ((encoding.isEmpty() || encoding == "identity") && length.isValid()) {
    announced = length.toLongLong();
  }
  if (std::optional<core::UpdateError> failure = sink_.head(status_, announced)) {
    end(std::move(failure));
  }
}

void UpdateTransfer::redirected(const QUrl& target) {
  if (ended_) return;
  if (target.scheme() != QLatin1String("https")) {
    endOnHeldRedirect();
    return;
  }
  heldRedirectStatus_ = 0;
}

void UpdateTransfer::endOnHeldRedirect() {
  headSeen_ = true;
  status_ = heldRedirectStatus_ != 0 ? heldRedirectStatus_ : httpStatus(*reply_);
  heldRedirectStatus_ = 0;
  end(sink_.head(status_, -1));
}

void UpdateTransfer::readAvailable() {
  if (!headSeen_) headArrived();
  // The body of a redirect is never read.
  if (!headSeen_) return;
  // A small gathering waits a moment for more, never long: the progress must keep moving.
  if (reply_ && reply_->isRunning() && reply_->bytesAvailable() < kBatchBytes) {
    if (!drainTimer_.isActive()) drainTimer_.start();
    return;
  }
  drain();
}

void UpdateTransfer::drain() {
  drainTimer_.stop();
  while (!ended_ && reply_ && reply_->bytesAvailable() > 0) {
    const qint64 read = reply_->read(buffer_.get(), kChunkBytes);
    if (read <= 0) break;
    if (std::optional<core::UpdateError> failure =
            sink_.data(buffer_.get(), static_cast<std::size_t>(read))) {
      end(std::move(failure));
    }
  }
}

void UpdateTransfer::replyFinished() {
  if (ended_ || !reply_) return;
  // Qt stopped at a redirect (too many, or to a less safe scheme).
  if (!headSeen_ && heldRedirectStatus_ != 0) {
    endOnHeldRedirect();
    return;
  }
  const QNetworkReply::NetworkError error = reply_->error();
  // An answer with any status is the sink's to judge by that status; everything else failed on
  // the way.
  if (error != QNetworkReply::NoError && !serverAnsweredWithStatus(*reply_)) {
    // The idle time-out ends the reply as cancelled (our own aborts never get here).
    const std::string description = error == QNetworkReply::OperationCanceledError
                                        ? timedOutDescription()
                                        : reply_->errorString().toStdString();
    end(networkError(error, description));
    return;
  }
  readAvailable();
  if (ended_) return;
  if (!headSeen_) {
    // A reply without an HTTP status: the sink refuses status 0.
    headSeen_ = true;
    if (std::optional<core::UpdateError> failure = sink_.head(0, -1)) {
      end(std::move(failure));
      return;
    }
  }
  end(std::nullopt);
}

void UpdateTransfer::end(std::optional<core::UpdateError> failure) {
  if (ended_) return;
  ended_ = true;
  totalTimer_.stop();
  drainTimer_.stop();
  if (reply_) {
    reply_->disconnect(this);
    // Aborted from the event loop: aborting inside the reply's own signal makes Qt report the
    // reply's end twice.
    QNetworkReply* reply = reply_;
    QTimer::singleShot(0, reply, [reply] {
      reply->abort();
      reply->deleteLater();
    });
    reply_ = nullptr;
  }
  // Later, from the event loop: the completion may open a modal alert, which must not run
  // inside the reply's own signal.
  QMetaObject::invokeMethod(
      this,
      [this, failure = std::move(failure)]() mutable {
        const Completion completion = std::move(completion_);
        deleteLater();
        completion(status_, std::move(failure));
      },
      Qt::QueuedConnection);
}

}  // namespace host

namespace host {

QtUpdateServer::QtUpdateServer(QString appVersion, QString caFile, int idleTimeoutMs,
                               int totalTimeoutMs, QObject* parent)
    : QObject(parent),
      appVersion_(std::move(appVersion)),
      caFile_(std::move(caFile)),
      idleTimeoutMs_(idleTimeoutMs),
      totalTimeoutMs_(totalTimeoutMs),
      session_(new QNetworkAccessManager(this)) {
  session_->setCookieJar(nullptr);
}

void QtUpdateServer::get(const std::string& url, core::UpdateSink sink, core::UpdateDone done) {
  new UpdateTransfer(
      session_,
      updateRequest(QUrl(QString::fromStdString(url)), appVersion_, caFile_, idleTimeoutMs_),
      totalTimeoutMs_, std::move(sink), std::move(done), this);
}

}  // namespace host
