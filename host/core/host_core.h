#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/agent_channel.h"
#include "host/core/agent_process.h"
#include "host/core/clock.h"
#include "host/core/log_sink.h"
#include "host/core/platform.h"
#include "host/core/presenter.h"
#include "host/core/settings.h"
#include "host/core/update_server.h"

// The host's core: what it decides, in plain C++, under a thin shell (Qt on Linux, Win32 on
// Windows) that feeds it events and carries out what it asks through the interfaces below. One
// thread: every call, and every callback of the interfaces, on the shell's main thread.
namespace host::core {

// What one host process is: fixed for its whole life, new for the next.
struct HostIdentity {
  std::string launchId;   // a random (version 4) UUID, upper case
  std::string appSecret;  // two of them joined: the agent's environment, the host-only header

  static HostIdentity make();
};

// The shell's side, all of it owned by the shell and outliving the core.
struct Shell {
  Clock& clock;
  Timers& timers;
  AgentChannel& channel;
  AgentProcess& process;
  Presenter& presenter;
  Platform& platform;
  LogSink& log;
  UpdateServer& updateServer;
  PackageStore& packages;
};

class HostCoreParts;

class HostCore {
 public:
  HostCore(Settings settings, HostIdentity identity, Shell shell);
  ~HostCore();
  HostCore(const HostCore&) = delete;
  HostCore& operator=(const HostCore&) = delete;

  // --- Events in.
  // The shell has built its window and tray: the start-up sequence (first log lines, legacy
  // agent, the agent's start and first polls shortly after, login item, the update check and
  // timers, the window shown).
  void launched();
  // The shell is ending (quit, logout, a termination signal): nothing more is started or
  // shown, and the agent ends. Only the first call counts.
  void terminate();
  // A second start handed its arguments over: none means the user asks for the window; else
  // pairing links (anything else in them is dropped).
  void argumentsHandedOver(const std::vector<std::string>& arguments);
  void refreshPressed();
  void signingButtonPressed();
  void updateButtonPressed();
  void loginItemToggled(bool checked);
  void showLogRequested();
  void portalRequested();
  // The machine woke from sleep.
  void woke();
  // The agent process the shell started ended: its exit code, or the signal that ended it, and
  // reason 1 after an exit, 2 after a signal.
  void agentEnded(std::int64_t pid, int status, int reason);

  // --- For the shell.
  // A line in the diagnostic log (the shell's own events: "tray_unavailable", ...).
  void log(const std::string& message);
  // Called when the core wants the program to end and start again from its own path (its
  // programs were replaced while it ran): the shell quits, then starts the program anew.
  void onRestartWanted(std::function<void()> restart);
  const HostIdentity& identity() const;

 private:
  std::unique_ptr<HostCoreParts> parts_;
};

}  // namespace host::core
