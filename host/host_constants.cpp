/*
 * Assembles the settings of this build: the agent's addresses from the environment's port, the
 * portal and update server from build settings, and the download naming from the target platform.
 * An unusable port value gives the default without any message.
 */
#include "host/host_constants.h"

#include "host/build_settings.h"

namespace host {
namespace {

QUrl agentUrl(const char* host, int port) {
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(QString::fromLatin1(host));
  url.setPort(port);
  return url;
}

}  // namespace

int agentPortFromEnvironment(const QProcessEnvironment& environment) {
  const QString value = environment.value(QStringLiteral("LUMIVEXORA_PRINT_PORT")).trimmed();
  if (value.isEmpty()) return kDefaultAgentPort;
  for (const QChar c : value) {
    // toInt alone would accept a sign, so "+8080" is turned away here.
    if (c < u'0' || c > u'9') return kDefaultAgentPort;
  }
  bool ok = false;
  // Digits can still overflow: "99999999999" passes the loop but leaves ok false. Leading zeros do
  // no harm, as "08080" gives 8080.
  const int port = value.toInt(&ok);
  // Port 0 would make the agent pick one the host cannot know.
  if (!ok || port < 1 || port > 65535) return kDefaultAgentPort;
  return port;
}

void HostConstants::setAgentPort(int port) {
  // Both addresses change together so that polls and host-only requests reach the same port.
  agentBaseURL = agentUrl("localhost", port);
  privateAgentURL = agentUrl("127.0.0.1", port);
}

HostConstants HostConstants::forThisBuild(const QProcessEnvironment& environment) {
  HostConstants c;
  c.setAgentPort(agentPortFromEnvironment(environment));
  c.portalURL = QUrl(QString::fromUtf8(build::portalOrigin));
  c.updateHost = QString::fromUtf8(build::updateHost);
#if defined(__APPLE__)
  c.updateManifestPath = QStringLiteral("/downloads/print-agent/latest-macos.json");
  c.updateBuildKey = QStringLiteral("macos-arm64");
  c.updateFilenameSystem = QStringLiteral("-macOS-");
  c.updateFilenamePlatform = QStringLiteral("AppleSilicon");
  c.updateFilenameSuffix = QStringLiteral(".dmg");
  c.updatePlatformName = QStringLiteral("Mac с процессором M");
#else
  // Every target other than Apple's takes these values.
  c.updateManifestPath = QStringLiteral("/downloads/print-agent/latest-linux.json");
  c.updateBuildKey = QStringLiteral("linux-x86_64");
  c.updateFilenameSystem = QStringLiteral("-Linux-");
  c.updateFilenamePlatform = QStringLiteral("x86_64");
  c.updateFilenameSuffix = QStringLiteral(".deb");
  c.updatePlatformName = QStringLiteral("Linux x86-64");
#endif
  // Built last, since it needs the host and the path set above.
  QUrl manifest;
  manifest.setScheme(QStringLiteral("https"));
  manifest.setHost(c.updateHost);
  manifest.setPath(c.updateManifestPath);
  c.updateManifestURL = manifest;
  c.updateCaFile = QString::fromUtf8(build::updateCaFile);
  return c;
}

}  // namespace host
