/*
 * Gathers the settings of this build from its compiled-in values, the platform branch and the port
 * variable of the environment. A port that cannot be used does not stop the start: the default
 * takes its place, and the rejected text is kept in the settings.
 */
#include "host/qt/shell_settings.h"

#include "contract/agent_contract.hpp"
#include "host/build_settings.h"
#include "host/core/texts.h"
#include "host/platform/host_platform.h"

namespace host {

namespace contract = lumivexora::contract;

// An unset variable gives the default port; nullopt is kept for one that is set but unusable, so
// the caller can tell the two apart.
std::optional<int> agentPortFromEnvironment(const QProcessEnvironment& environment) {
  const QString name = QString::fromLatin1(contract::PORT_VARIABLE);
  if (!environment.contains(name)) return contract::DEFAULT_PORT;
  const QByteArray value = environment.value(name).toUtf8();
  const std::optional<std::uint16_t> port =
      contract::parse_port(std::string_view(value.constData(), value.size()));
  // Port 0 is turned down too: to a listener it means any free port, which the host could not
  // know.
  if (!port || *port == 0) return std::nullopt;
  return *port;
}

core::Settings settingsForThisBuild(const QProcessEnvironment& environment) {
  return settingsForThisBuild(environment, firstUnprivilegedPort());
}

core::Settings settingsForThisBuild(const QProcessEnvironment& environment,
                                    int firstUnprivilegedPort) {
  core::Settings s;
  s.appVersion = build::version;
  std::optional<int> port = agentPortFromEnvironment(environment);
  if (port && *port < firstUnprivilegedPort) {
    // The agent would end at once, every second, for want of the right to listen there.
    s.firstUnprivilegedPort = firstUnprivilegedPort;
    // With a first unprivileged port of 1024, a value of 80 ends here: agentPort becomes the
    // default and rejectedAgentPort "80".
    port.reset();
  }
  s.agentPort = port.value_or(contract::DEFAULT_PORT);
  if (!port) {
    s.rejectedAgentPort =
        environment.value(QString::fromLatin1(contract::PORT_VARIABLE)).toStdString();
  }
  s.portalUrl = build::portalOrigin;
  s.updateHost = build::updateHost;
#if defined(__APPLE__)
  const char* manifestPath = "/downloads/print-agent/latest-macos.json";
  s.updateBuildKey = "macos-arm64";
  s.updateFilenameSystem = "-macOS-";
  s.updateFilenamePlatform = "AppleSilicon";
  s.updateFilenameSuffix = ".dmg";
  s.wording = core::Wording::macos;
#else
  const char* manifestPath = "/downloads/print-agent/latest-linux.json";
  s.updateBuildKey = "linux-x86_64";
  s.updateFilenameSystem = "-Linux-";
  s.updateFilenamePlatform = "x86_64";
  s.updateFilenameSuffix = ".deb";
  s.wording = core::Wording::freedesktop;
#endif
  s.updatePlatformName = core::texts::platformName(s.wording);
  // Needs updateHost and the branch's manifestPath, both set above.
  s.updateManifestUrl = "https://" + s.updateHost + manifestPath;
  return s;
}

UpdateRequestSettings updateRequestSettingsForThisBuild() {
  UpdateRequestSettings s;
  s.caFile = QString::fromUtf8(build::updateCaFile);
  return s;
}

}  // namespace host
