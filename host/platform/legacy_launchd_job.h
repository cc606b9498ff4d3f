#pragma once

#include <QString>

// The launchd job that ran the agent before it came inside the application (macOS only; built
// there, and for its test).
namespace host::legacy_launchd_job {

inline constexpr char kLabel[] = "ru.lumivexora.print-agent";

// When "<homeFolder>/Library/LaunchAgents/<kLabel>.plist" exists: boots the job out of the user's
// GUI domain with `launchctl` (its exit status does not matter: the job may not be loaded),
// deletes the file and returns true. False when there is no such file.
bool remove(const QString& homeFolder, const QString& launchctl, unsigned userId);

}  // namespace host::legacy_launchd_job
