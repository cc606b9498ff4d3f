/*
 * Connects a network transfer to a package writer. The reply's head is checked before the part
 * file is created, each chunk is then written and reported, and the end either finishes or
 * abandons the file. An error returned by the head or data step reaches the same completion as a
 * network failure.
 */
#include "host/update/package_download.h"

#include <memory>

#include "host/update/package_writer.h"
#include "host/update/update_transfer.h"

namespace host::update {

void downloadPackage(QNetworkAccessManager* session, const QNetworkRequest& request,
                     int totalTimeoutMs, const QString& cacheFolder, const QString& folder,
                     const AvailableUpdate& update, qint64 maximumBytes, QObject* context,
                     PackageDownloadCallbacks callbacks) {
  // Shared by the callbacks, which outlive this call; when the last one is destroyed, the writer's
  // destructor removes an unfinished part file.
  auto writer = std::make_shared<PackageWriter>(cacheFolder, folder, update, maximumBytes);
  auto announced = std::make_shared<qint64>(-1);
  UpdateTransfer::Sink sink;
  sink.head = [=](int status, qint64 length) -> std::optional<UpdateError> {
    if (status != 200) return updateError(QString::fromUtf8(messages::downloadFailed));
    // An unannounced length is -1 and passes here; the writer's own cap then limits the body.
    if (length > maximumBytes) return updateError(QString::fromUtf8(messages::invalidSize));
    *announced = length;
    return writer->open();
  };
  sink.data = [=, progress = callbacks.progress](const char* data,
                                                 qint64 size) -> std::optional<UpdateError> {
    // Appending first makes the count reported below include this chunk.
    if (std::optional<UpdateError> failure = writer->append(data, size)) return failure;
    if (progress) progress(writer->received(), *announced);
    return std::nullopt;
  };
  // Not leaked: `context` owns the transfer.
  new UpdateTransfer(
      session, request, totalTimeoutMs, std::move(sink),
      [writer, done = std::move(callbacks.done)](int, std::optional<UpdateError> failure) {
        if (failure) {
          // Drops the part file before the caller hears of the failure.
          writer->abandon();
          done(std::move(*failure));
        } else {
          done(writer->finish());
        }
      },
      context);
}

}  // namespace host::update
