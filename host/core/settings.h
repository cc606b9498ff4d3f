#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the core is configured with: fixed before it starts (build settings, the platform, the
// agent's port setting), and the intervals of its timers (tests make them their own).
namespace host::core {

struct Intervals {
  int pollMs = 3000;             // the health poll
  int firstStartMs = 100;        // the agent's start and the first poll, after the legacy check
  int startAfterLegacyMs = 700;  // the same when a legacy agent was removed
  int secondPollMs = 300;        // one more poll after the first, unless the agent is ready
  int restartMs = 1000;          // a start after the agent ended
  std::int64_t updateCheckMs = std::int64_t{86400} * 1000;
  int unansweredPolls = 5;        // a live agent that leaves this many polls unanswered ...
  double unansweredSeconds = 15;  // ... and has run this long is replaced
  int unresponsiveKillMs = 2000;  // SIGKILL for a replaced agent still there after this
  double staleKillSeconds = 10;   // SIGKILL for a stale agent still there after this
  double quickExitSeconds = 3;    // an end this soon after the start counts as at once
};

// The platform's words in the texts a person reads (texts.h makes them).
enum class Wording { freedesktop, macos, windows };

struct Settings {
  std::string appVersion;
  int agentPort = 43127;
  // LUMIVEXORA_PRINT_PORT as given, when the agent would refuse it or it is 0: no agent is
  // started and nothing is sent to it.
  std::optional<std::string> rejectedAgentPort;
  // Set with `rejectedAgentPort` when the value is a port below the first one this user may
  // listen on.
  std::optional<int> firstUnprivilegedPort;
  std::string portalUrl;  // the portal origin, no path
  std::string updateManifestUrl;
  std::string updateHost;
  std::int64_t maximumUpdateBytes = 314572800;
  std::int64_t maximumManifestBytes = 131072;
  std::string updateBuildKey;  // "linux-x86_64"
  // The published file name is "OSTRIVEL-Agent-" + version + system + platform + suffix.
  std::string updateFilenameSystem;    // "-Linux-"
  std::string updateFilenamePlatform;  // "x86_64"
  std::string updateFilenameSuffix;    // ".deb"
  std::string updatePlatformName;      // "Linux x86-64"
  Wording wording = Wording::freedesktop;
  Intervals intervals;
};

}  // namespace host::core
