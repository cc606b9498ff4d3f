#pragma once

#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <functional>
#include <variant>

#include "host/update/available_update.h"
#include "host/update/update_error.h"

class QNetworkAccessManager;

namespace host::update {

struct PackageDownloadCallbacks {
  // Bytes received so far and the announced size (-1 when none was announced).
  std::function<void(qint64 received, qint64 total)> progress;
  // The saved package's path, or the failure; the part file is gone either way.
  std::function<void(std::variant<QString, UpdateError> result)> done;
};

// Downloads `update` through a PackageWriter, into `cacheFolder` while it arrives and into
// `folder` once verified: a status other than 200 fails with "Не удалось скачать обновление."
// before anything is written; an announced size above `maximumBytes` fails with the size message
// at once, and so does a body that passes it while arriving. `context` owns the download; when
// it goes, the part file goes with it.
void downloadPackage(QNetworkAccessManager* session, const QNetworkRequest& request,
                     int totalTimeoutMs, const QString& cacheFolder, const QString& folder,
                     const AvailableUpdate& update, qint64 maximumBytes, QObject* context,
                     PackageDownloadCallbacks callbacks);

}  // namespace host::update
