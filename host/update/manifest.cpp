/*
 * Turns the manifest's bytes into plain structs in two stages: first the top-level members, then
 * each build. It stops at the first problem and returns an error that says where it lies, so a
 * caller gets either a complete manifest or none.
 */
#include "host/update/manifest.h"

#include "host/common/json_reader.h"

namespace host::update {
namespace {

UpdateError missing(const QString& where, const json::MemberFailure& failure) {
  // One `arg` call with three values substitutes in a single pass, so a build key that itself
  // contains "%2" is not expanded. For key "x", name "url" and kind "string" the text is: build
  // "x": member "url" missing or not a string.
  return jsonError(QStringLiteral("%1: member \"%2\" missing or not a %3")
                       .arg(where, failure.name, failure.kind));
}

}  // namespace

std::variant<UpdateManifest, UpdateError> decodeManifest(const QByteArray& body) {
  json::ParseError parseError;
  const std::optional<QJsonObject> root = json::parseObject(body, &parseError);
  if (!root) {
    // The body was valid JSON of another kind, such as an array, so there is no parse offset to
    // report.
    if (parseError.otherKind) return jsonError(QStringLiteral("manifest is not a JSON object"));
    return jsonError(QStringLiteral("manifest is not JSON: %1 at offset %2")
                         .arg(parseError.text)
                         .arg(parseError.offset));
  }

  // The first member that fails is the one reported.
  json::Members members(*root);
  UpdateManifest manifest;
  manifest.version = members.requiredString("version");
  const QJsonObject builds = members.requiredObject("builds");
  // Has to precede the loop: a missing "builds" would otherwise pass for an empty one, which is
  // accepted.
  if (members.failure()) return missing(QStringLiteral("manifest"), *members.failure());

  for (auto it = builds.begin(); it != builds.end(); ++it) {
    const QString where = QStringLiteral("build \"%1\"").arg(it.key());
    // One malformed build rejects the whole manifest, even if it is for another platform.
    if (!it.value().isObject()) return jsonError(where + QStringLiteral(" is not an object"));
    json::Members fields(it.value().toObject());
    UpdateBuild build;
    build.filename = fields.requiredString("filename");
    build.url = fields.requiredString("url");
    build.sha256 = fields.requiredString("sha256");
    if (fields.failure()) return missing(where, *fields.failure());
    manifest.builds.emplace(it.key(), std::move(build));
  }
  return manifest;
}

}  // namespace host::update
