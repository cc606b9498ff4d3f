/*
 * Collects the manifest body in memory under a size cap. The head callback judges the status and
 * announced length, the data callback counts and appends the bytes, and the completion hands over
 * either the body or the failure.
 */
#include "host/update/manifest_fetch.h"

#include <memory>

#include "host/update/update_transfer.h"

namespace host::update {

void fetchManifest(QNetworkAccessManager* session, const QNetworkRequest& request,
                   int totalTimeoutMs, qint64 maximumBytes, QObject* context,
                   ManifestCompletion completion) {
  auto body = std::make_shared<QByteArray>();
  const auto unavailable = [] {
    return updateError(QString::fromUtf8(messages::serverUnavailable));
  };
  UpdateTransfer::Sink sink;
  sink.head = [=](int status, qint64 announced) -> std::optional<UpdateError> {
    // An unannounced length is -1 and passes here; the count in the data callback then enforces
    // the cap.
    if (status != 200 || announced > maximumBytes) return unavailable();
    return std::nullopt;
  };
  sink.data = [=](const char* data, qint64 size) -> std::optional<UpdateError> {
    // Comparing with the room left avoids an overflowing sum. With a cap of 100 and 90 bytes held,
    // 10 more fit and 11 fail.
    if (size > maximumBytes - body->size()) return unavailable();
    body->append(data, size);
    return std::nullopt;
  };
  new UpdateTransfer(
      session, request, totalTimeoutMs, std::move(sink),
      [body, completion = std::move(completion)](int status, std::optional<UpdateError> failure) {
        if (failure) {
          completion(status, std::move(*failure));
        } else {
          completion(status, std::move(*body));
        }
      },
      context);
}

}  // namespace host::update
