/*
 * Decides whether a decoded manifest offers an update that may be downloaded. Versions are
 * compared first, then the build for this platform is looked up and its name, address and digest
 * are checked; the first check that fails sets the result. The address check needs the file name
 * to be settled already, since the expected path is built from it.
 */
#include "host/update/available_update.h"

#include <optional>

#include "host/update/version.h"

namespace host::update {
namespace {

constexpr const char* kDownloadFolderPath = "/downloads/print-agent/";

// Upper-case digits are refused because PackageWriter later compares this text directly with its
// own lower-case digest.
bool isLowerHexDigest(const QString& digest) {
  if (digest.size() != 64) return false;
  for (const QChar c : digest) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

// The build's address when it is exactly https://<host>/downloads/print-agent/<filename>.
// QUrl lower-cases scheme and host and forgets an empty port ("host:"), so the scheme and the
// authority are also compared as written.
std::optional<QUrl> acceptedBuildUrl(const QString& text, const QString& host,
                                     const QString& filename) {
  const QString scheme = QStringLiteral("https://");
  if (!text.startsWith(scheme)) return std::nullopt;
  qsizetype authorityEnd = text.size();
  for (const QChar end : {u'/', u'?', u'#'}) {
    const qsizetype at = text.indexOf(end, scheme.size());
    if (at >= 0 && at < authorityEnd) authorityEnd = at;
  }
  if (text.mid(scheme.size(), authorityEnd - scheme.size()) != host) return std::nullopt;

  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) return std::nullopt;
  if (url.scheme() != QLatin1String("https") || url.host() != host) return std::nullopt;
  if (url.port() != -1 || !url.userName().isEmpty() || !url.password().isEmpty()) {
    return std::nullopt;
  }
  if (url.hasQuery() || url.hasFragment()) return std::nullopt;
  // The path is compared after decoding, so a percent-encoded spelling of the same path also
  // matches.
  if (url.path(QUrl::FullyDecoded) != QLatin1String(kDownloadFolderPath) + filename) {
    return std::nullopt;
  }
  return url;
}

}  // namespace

QString expectedFilename(const QString& version, const HostConstants& constants) {
  return QStringLiteral("OSTRIVEL-Agent-") + version + constants.updateFilenameSystem +
         constants.updateFilenamePlatform + constants.updateFilenameSuffix;
}

UpdateCheckResult availableUpdate(const UpdateManifest& manifest, const QString& currentVersion,
                                  const HostConstants& constants) {
  const std::optional<VersionParts> current = versionParts(currentVersion);
  const std::optional<VersionParts> published = versionParts(manifest.version);
  if (!current || !published) return updateError(QString::fromUtf8(messages::invalidVersion));
  // Returning before the lookup means that a missing or malformed build for this platform is no
  // error while there is nothing newer to install.
  if (!isNewer(*published, *current)) return NoUpdate{};

  const auto found = manifest.builds.find(constants.updateBuildKey);
  if (found == manifest.builds.end()) {
    return updateError(buildMissingMessage(constants.updatePlatformName));
  }
  const UpdateBuild& build = found->second;
  const UpdateError invalid = updateError(QString::fromUtf8(messages::invalidBuild));
  // The expected name contains the published version, so a manifest for 1.4.0 that still names the
  // 1.3.0 file is refused. PackageWriter later joins this name to its folder.
  if (build.filename != expectedFilename(manifest.version, constants)) return invalid;
  const std::optional<QUrl> url = acceptedBuildUrl(build.url, constants.updateHost, build.filename);
  if (!url) return invalid;
  if (!isLowerHexDigest(build.sha256)) return invalid;
  return AvailableUpdate{manifest.version, build.filename, *url, build.sha256};
}

}  // namespace host::update
