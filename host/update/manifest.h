#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <variant>

#include "host/update/update_error.h"

// The update manifest as the server publishes it: one JSON object with the published version
// and one build per platform key.
namespace host::update {

struct UpdateBuild {
  QString filename;
  QString url;
  QString sha256;
};

struct UpdateManifest {
  QString version;
  std::map<QString, UpdateBuild> builds;
};

// Decodes a manifest body. Keys match exactly and other keys are ignored; "version" (string),
// "builds" (object) and, in every member of "builds", "filename", "url" and "sha256" (strings)
// are required. Anything else fails with the reader's error (domain "json"); nothing is checked
// beyond the types here.
std::variant<UpdateManifest, UpdateError> decodeManifest(const QByteArray& body);

}  // namespace host::update
