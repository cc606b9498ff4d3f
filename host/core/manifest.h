#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "host/core/settings.h"
#include "host/core/update_error.h"

// The update manifest as the server publishes it, and what the host takes from it.
namespace host::core {

struct UpdateBuild {
  std::string filename;
  std::string url;
  std::string sha256;
};

struct UpdateManifest {
  std::string version;
  std::map<std::string, UpdateBuild> builds;
};

// Decodes a manifest body. Keys match exactly and other keys are ignored; "version" (string),
// "builds" (object) and, in every member of "builds", "filename", "url" and "sha256" (strings)
// are required. Anything else fails with the reader's error (domain "json"); nothing is checked
// beyond the types here.
std::variant<UpdateManifest, UpdateError> decodeManifest(std::string_view body);

// A validated build newer than the running host, ready to download.
struct AvailableUpdate {
  std::string version;
  std::string filename;
  std::string url;
  std::string sha256;  // 64 lower-case hexadecimal digits

  bool operator==(const AvailableUpdate&) const = default;
};

// The published version is not newer than the running one.
struct NoUpdate {};

using UpdateCheckResult = std::variant<NoUpdate, AvailableUpdate, UpdateError>;

// The only file name a build of `version` may carry on this platform, e.g.
// "OSTRIVEL-Agent-1.4.0-Linux-x86_64.deb".
std::string expectedFilename(const std::string& version, const Settings& settings);

// Validates a decoded manifest against the running host's version, in this order: both versions
// valid; the published one newer (otherwise no update, and no build is looked at); a build for
// this platform's key; its file name, its address (https, exactly the update host, no port, user,
// query or fragment, the download folder's path + file name) and its digest (64 lower-case
// hexadecimal digits). Each failure carries its fixed message.
UpdateCheckResult availableUpdate(const UpdateManifest& manifest, const std::string& currentVersion,
                                  const Settings& settings);

}  // namespace host::core
