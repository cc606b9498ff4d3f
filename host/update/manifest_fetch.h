#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <functional>
#include <variant>

#include "host/update/update_error.h"

class QNetworkAccessManager;

namespace host::update {

// The HTTP status (0 without an HTTP reply) and the body, or why there is none.
using ManifestCompletion =
    std::function<void(int status, std::variant<QByteArray, UpdateError> body)>;

// Fetches the manifest body. A status other than 200, or a body longer than `maximumBytes`
// (announced or counted while reading, so a longer one is cut off at once), fails with "Сервер
// обновлений временно недоступен."; the network's failures keep their own description.
// `context` owns the request.
void fetchManifest(QNetworkAccessManager* session, const QNetworkRequest& request,
                   int totalTimeoutMs, qint64 maximumBytes, QObject* context,
                   ManifestCompletion completion);

}  // namespace host::update
