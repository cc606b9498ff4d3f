/*
 * Decodes the manifest's JSON into plain structs, stopping at the first member that is absent or
 * has the wrong type. The meaning of the values is left to availableUpdate().
 */
#include "host/update/manifest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <optional>

namespace host::update {
namespace {

// An absent key yields an undefined value, which is not a string, so absent and mistyped members
// end the same way. An empty string is accepted.
std::optional<QString> stringMember(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

// The three texts go in through one arg() call, so a build key that itself contains "%2" is not
// expanded again.
UpdateError missing(const QString& where, const char* key, const char* type) {
  return jsonError(QStringLiteral("%1: member \"%2\" missing or not a %3")
                       .arg(where, QLatin1String(key), QLatin1String(type)));
}

}  // namespace

std::variant<UpdateManifest, UpdateError> decodeManifest(const QByteArray& body) {
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    return jsonError(QStringLiteral("manifest is not JSON: %1 at offset %2")
                         .arg(parseError.errorString())
                         .arg(parseError.offset));
  }
  // A top-level array is valid JSON too and would get past the parse check.
  if (!document.isObject()) return jsonError(QStringLiteral("manifest is not a JSON object"));
  const QJsonObject root = document.object();

  UpdateManifest manifest;
  const std::optional<QString> version = stringMember(root, "version");
  if (!version) return missing(QStringLiteral("manifest"), "version", "string");
  manifest.version = *version;
  const QJsonValue builds = root.value(QLatin1String("builds"));
  if (!builds.isObject()) return missing(QStringLiteral("manifest"), "builds", "object");

  const QJsonObject buildObjects = builds.toObject();
  // Builds for other platforms are decoded as well, so one malformed entry fails the whole
  // manifest.
  for (auto it = buildObjects.begin(); it != buildObjects.end(); ++it) {
    const QString where = QStringLiteral("build \"%1\"").arg(it.key());
    if (!it.value().isObject()) return jsonError(where + QStringLiteral(" is not an object"));
    const QJsonObject object = it.value().toObject();
    UpdateBuild build;
    // The pairs point into `build`, so its fields must be filled before it is moved into the map.
    for (const auto& [key, field] :
         {std::pair{"filename", &build.filename}, std::pair{"url", &build.url},
          std::pair{"sha256", &build.sha256}}) {
      const std::optional<QString> value = stringMember(object, key);
      if (!value) return missing(where, key, "string");
      *field = *value;
    }
    manifest.builds.emplace(it.key(), std::move(build));
  }
  return manifest;
}

}  // namespace host::update
