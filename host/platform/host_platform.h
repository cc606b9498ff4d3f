#pragma once

#include <QString>
#include <memory>

#include "host/core/platform.h"

// What differs between the desktops the Qt shell runs on, behind one small interface: the
// core's Platform, and the two places the shell itself needs. The logic that uses these facts
// lives in the core and is the same everywhere.
namespace host {

class HostPlatform : public core::Platform {
 public:
  // The agent program that belongs to this host (not checked for existence).
  virtual QString agentExecutablePath() const = 0;
  // The diagnostic log file shared by the host and the agent.
  virtual QString logFilePath() const = 0;
};

// The implementation for the platform this program was built for.
std::unique_ptr<HostPlatform> makeHostPlatform();

// The first port a program of this user may listen on (0: every port).
int firstUnprivilegedPort();
// The path of the running program as it was started, read before anything could replace it.
QString runningProgramPath();
// Replaces this process by a new start of the program at `path`, without arguments; returns
// only when that failed.
void restartProgram(const QString& path);

}  // namespace host
