#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <optional>

// Values fixed before the application starts. Build settings and the platform choose them;
// tests build their own.
namespace host {

struct HostConstants {
  QUrl agentBaseURL;     // health and printer polls, by host name
  QUrl privateAgentURL;  // host-only requests, by IP literal
  // LUMIVEXORA_PRINT_PORT as it was given, when the agent would refuse it or it is 0 (a port only
  // the agent would know): the host then starts no agent and sends it nothing.
  std::optional<QString> rejectedAgentPort;
  // Set with `rejectedAgentPort` when the value is a port, but one below this first port a
  // program of this user may listen on (a privileged port): the agent could not listen there.
  std::optional<int> firstUnprivilegedPort;
  QUrl portalURL;  // the portal origin, no path
  QUrl updateManifestURL;
  QString updateHost;
  qint64 maximumUpdateBytes = 314572800;
  qint64 maximumManifestBytes = 131072;
  double updateCheckInterval = 86400;
  // Update requests end when no byte moves for the first figure, or after the second in all.
  int updateIdleTimeoutMs = 10 * 1000;
  int updateTotalTimeoutMs = 600 * 1000;
  QString updateBuildKey;
  // The published file name is "OSTRIVEL-Agent-" + version + system + platform + suffix,
  // e.g. OSTRIVEL-Agent-1.4.0-macOS-AppleSilicon.dmg or OSTRIVEL-Agent-1.4.0-Linux-x86_64.deb.
  QString updateFilenameSystem;
  QString updateFilenamePlatform;
  QString updateFilenameSuffix;
  QString updateManifestPath;
  QString updatePlatformName;
  QString updateCaFile;  // extra CA bundle for test benches; empty = system trust store only

  // The values of this build. The agent's port follows LUMIVEXORA_PRINT_PORT of `environment`
  // by the agent's own rule (the agent started by the host reads the same variable); 43127 when
  // unset. Ports below `firstUnprivilegedPort` (0: every port) are refused too.
  static HostConstants forThisBuild(const QProcessEnvironment& environment,
                                    int firstUnprivilegedPort);
  static HostConstants forThisBuild(const QProcessEnvironment& environment);
  // Both agent addresses on another port.
  void setAgentPort(int port);
};

// The agent's port for LUMIVEXORA_PRINT_PORT of `environment`: the default when unset, nullopt
// when the agent would refuse the value or it is 0.
std::optional<int> agentPortFromEnvironment(const QProcessEnvironment& environment);

}  // namespace host
