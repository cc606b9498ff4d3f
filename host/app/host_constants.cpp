/*
 * Builds the fixed settings the host runs with, taking the agent port from the environment and the
 * update names from the platform the code is compiled for. A port is first parsed, then checked
 * against the lowest one this user may listen on; failing either leaves the default in both agent
 * addresses and records the given text as rejected.
 */
#include "host/app/host_constants.h"

#include "contract/agent_contract.hpp"
#include "host/build_settings.h"
#include "host/platform/host_platform.h"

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

std::optional<int> agentPortFromEnvironment(const QProcessEnvironment& environment) {
  namespace contract = lumivexora::contract;
  const QString name = QString::fromLatin1(contract::PORT_VARIABLE);
  if (!environment.contains(name)) return contract::DEFAULT_PORT;
  // The named array keeps the bytes alive while the parser reads them through a view.
  const QByteArray value = environment.value(name).toUtf8();
  const std::optional<std::uint16_t> port =
      contract::parse_port(std::string_view(value.constData(), value.size()));
  if (!port || *port == 0) return std::nullopt;
  return *port;
}

void HostConstants::setAgentPort(int port) {
  agentBaseURL = agentUrl("localhost", port);
  privateAgentURL = agentUrl("127.0.0.1", port);
}

HostConstants HostConstants::forThisBuild(const QProcessEnvironment& environment) {
  // The `host::` prefix is needed: inside this struct the bare name finds the data member, not the
  // platform function.
  return forThisBuild(environment, host::firstUnprivilegedPort());
}

HostConstants HostConstants::forThisBuild(const QProcessEnvironment& environment,
                                          int firstUnprivilegedPort) {
  HostConstants c;
  std::optional<int> port = agentPortFromEnvironment(environment);
  // With 631 in the variable and a first port of 1024, `firstUnprivilegedPort` becomes 1024,
  // `rejectedAgentPort` "631", and the addresses get the default port.
  if (port && *port < firstUnprivilegedPort) {
    // The agent would end at once, every second, for want of the right to listen there.
    c.firstUnprivilegedPort = firstUnprivilegedPort;
    port.reset();
  }
  c.setAgentPort(port.value_or(lumivexora::contract::DEFAULT_PORT));
  if (!port) {
    c.rejectedAgentPort =
        environment.value(QString::fromLatin1(lumivexora::contract::PORT_VARIABLE));
  }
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
  c.updateManifestPath = QStringLiteral("/downloads/print-agent/latest-linux.json");
  c.updateBuildKey = QStringLiteral("linux-x86_64");
  c.updateFilenameSystem = QStringLiteral("-Linux-");
  c.updateFilenamePlatform = QStringLiteral("x86_64");
  c.updateFilenameSuffix = QStringLiteral(".deb");
  c.updatePlatformName = QStringLiteral("Linux x86-64");
#endif
  // Assembled after the platform branch, which sets the path; with a host present, QUrl needs that
  // path to begin with a slash.
  QUrl manifest;
  manifest.setScheme(QStringLiteral("https"));
  manifest.setHost(c.updateHost);
  manifest.setPath(c.updateManifestPath);
  c.updateManifestURL = manifest;
  c.updateCaFile = QString::fromUtf8(build::updateCaFile);
  return c;
}

}  // namespace host
