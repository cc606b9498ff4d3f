#pragma once

#include <QString>
#include <QUrl>

namespace host::update {

// A validated build newer than the running host, ready to download.
struct AvailableUpdate {
  QString version;
  QString filename;
  QUrl url;
  QString sha256;  // 64 lower-case hexadecimal digits
};

}  // namespace host::update
