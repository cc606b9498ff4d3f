/*
 * Turns a manifest body into typed data and then decides whether it offers this host an update.
 * decodeManifest checks shape and types and stops at the first error; availableUpdate takes its
 * result and compares the versions before it looks at a build. A build passes when its file name
 * and address match what the settings and the published version dictate and its digest has the
 * right form.
 */
#include "host/core/manifest.h"

#include <algorithm>
#include <optional>

#include "host/core/json_members.h"
#include "host/core/texts.h"
#include "host/core/version.h"

namespace host::core {
namespace {

constexpr std::string_view kDownloadFolderPath = "/downloads/print-agent/";

UpdateError missing(const std::string& where, const json::MemberFailure& failure) {
  return jsonError(where + ": member \"" + failure.name + "\" missing or not a " + failure.kind);
}

// SHA-256 gives 32 bytes, so 64 hexadecimal digits; upper case is refused rather than converted.
bool isLowerHexDigest(std::string_view digest) {
  return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path with its escapes decoded; nullopt for a broken escape.
std::optional<std::string> decodedPath(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    // Both digits must be there: for "%4" at the end, i + 2 equals the size and the escape counts
    // as broken.
    if (i + 2 >= path.size()) return std::nullopt;
    const int high = hexValue(path[i + 1]);
    const int low = hexValue(path[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%2F" this is 2 * 16 + 15 = 47, the slash; the step below then skips the two digits.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Bytes from 0x80 up fail too, so a name outside ASCII has to arrive percent-encoded.
bool allowedInUrl(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::string_view("\"<>\\^`{|}").find(c) == std::string_view::npos;
}

// Whether the build's address is exactly https://<host>/downloads/print-agent/<filename>: the
// scheme and the authority as written (no port, not even an empty one, no user), no query or
// fragment, and the path, once decoded, the download folder's plus the file name.
bool acceptedBuildUrl(std::string_view text, std::string_view host, std::string_view filename) {
  constexpr std::string_view scheme = "https://";
  if (!text.starts_with(scheme) || !std::all_of(text.begin(), text.end(), allowedInUrl)) {
    return false;
  }
  text.remove_prefix(scheme.size());
  if (text.find_first_of("?#") != std::string_view::npos) return false;
  // Without a slash find gives npos; the minimum turns that into the end of the text, so the path
  // is empty and fails the last comparison.
  const std::size_t slash = std::min(text.find('/'), text.size());
  // Compared byte for byte: the host in another letter case, or with ":443" after it, is refused.
  if (text.substr(0, slash) != host) return false;
  const std::optional<std::string> path = decodedPath(text.substr(slash));
  return path && *path == std::string(kDownloadFolderPath) + std::string(filename);
}

}  // namespace

std::variant<UpdateManifest, UpdateError> decodeManifest(std::string_view body) {
  json::ParseError parseError;
  const std::optional<boost::json::object> root = json::parseObject(body, &parseError);
  if (!root) {
    if (parseError.otherKind) return jsonError("manifest is not a JSON object");
    return jsonError("manifest is not JSON: " + parseError.text);
  }
  // The first member that fails is the one reported.
  json::Members members(*root);
  UpdateManifest manifest;
  manifest.version = members.requiredString("version");
  const boost::json::object builds = members.requiredObject("builds");
  // Reading goes on after a failed member, so one check here covers both reads above.
  if (members.failure()) return missing("manifest", *members.failure());

  for (const auto& [key, value] : builds) {
    const std::string where = "build \"" + std::string(key) + "\"";
    if (!value.is_object()) return jsonError(where + " is not an object");
    json::Members fields(value.get_object());
    UpdateBuild build;
    build.filename = fields.requiredString("filename");
    build.url = fields.requiredString("url");
    build.sha256 = fields.requiredString("sha256");
    if (fields.failure()) return missing(where, *fields.failure());
    manifest.builds.emplace(std::string(key), std::move(build));
  }
  return manifest;
}

std::string expectedFilename(const std::string& version, const Settings& settings) {
  // The dashes around the system's name come with the setting: "1.4.0", "-Linux-", "x86_64" and
  // ".deb" are joined with nothing added between them.
  return "OSTRIVEL-Agent-" + version + settings.updateFilenameSystem +
         settings.updateFilenamePlatform + settings.updateFilenameSuffix;
}

UpdateCheckResult availableUpdate(const UpdateManifest& manifest, const std::string& currentVersion,
                                  const Settings& settings) {
  const std::optional<VersionParts> current = versionParts(currentVersion);
  const std::optional<VersionParts> published = versionParts(manifest.version);
  // A version that cannot be parsed is an error and not "no update", so a damaged manifest does
  // not pass for an up-to-date host.
  if (!current || !published) return updateError(texts::update::invalidVersion);
  if (!isNewer(*published, *current)) return NoUpdate{};

  const auto found = manifest.builds.find(settings.updateBuildKey);
  if (found == manifest.builds.end()) {
    return updateError(texts::update::buildMissing(settings.updatePlatformName));
  }
  const UpdateBuild& build = found->second;
  const UpdateError invalid = updateError(texts::update::invalidBuild);
  // Comes before the address, which is compared with this same name: a name and a path that agree
  // with each other but not with the version stop here.
  if (build.filename != expectedFilename(manifest.version, settings)) return invalid;
  if (!acceptedBuildUrl(build.url, settings.updateHost, build.filename)) return invalid;
  if (!isLowerHexDigest(build.sha256)) return invalid;
  return AvailableUpdate{manifest.version, build.filename, build.url, build.sha256};
}

}  // namespace host::core
