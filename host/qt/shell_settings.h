#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <optional>

#include "host/core/settings.h"

// What the Qt shell's core is configured with: the build's settings, the platform's, and the
// agent's port setting from the environment.
namespace host {

// The agent's port for LUMIVEXORA_PRINT_PORT of `environment` by the agent's own rule (the agent
// the host starts reads the same variable): the default when unset, nullopt when the agent would
// refuse the value or it is 0.
std::optional<int> agentPortFromEnvironment(const QProcessEnvironment& environment);

// The settings of this build. Ports below `firstUnprivilegedPort` (0: every port) are refused
// too: the agent could not listen there.
core::Settings settingsForThisBuild(const QProcessEnvironment& environment,
                                    int firstUnprivilegedPort);
core::Settings settingsForThisBuild(const QProcessEnvironment& environment);

// The update requests' own limits and trust: they end when no byte moves for the first figure,
// or after the second in all; `caFile` adds authorities for test benches (empty: the system's).
struct UpdateRequestSettings {
  int idleTimeoutMs = 10 * 1000;
  int totalTimeoutMs = 600 * 1000;
  QString caFile;
};
UpdateRequestSettings updateRequestSettingsForThisBuild();

}  // namespace host
