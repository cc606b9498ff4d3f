#pragma once

#include <QString>
#include <QUrl>
#include <variant>

#include "host/app/host_constants.h"
#include "host/update/manifest.h"
#include "host/update/update_error.h"

namespace host::update {

// A validated build newer than the running host, ready to download.
struct AvailableUpdate {
  QString version;
  QString filename;
  QUrl url;
  QString sha256;  // 64 lower-case hexadecimal digits
};

// The published version is not newer than the running one.
struct NoUpdate {};

using UpdateCheckResult = std::variant<NoUpdate, AvailableUpdate, UpdateError>;

// The only file name a build of `version` may carry on this platform, e.g.
// "OSTRIVEL-Agent-1.4.0-Linux-x86_64.deb".
QString expectedFilename(const QString& version, const HostConstants& constants);

// Validates a decoded manifest against the running host's version, in this order: both versions
// valid; the published one newer (otherwise no update, and no build is looked at); a build for
// this platform's key; its file name, its address (https, exactly the update host, no port, user,
// query or fragment, the download folder's path + file name) and its digest (64 lower-case
// hexadecimal digits). Each failure carries its fixed message.
UpdateCheckResult availableUpdate(const UpdateManifest& manifest, const QString& currentVersion,
                                  const HostConstants& constants);

}  // namespace host::update
