/*
 * Builds the host's parts, connects them with callbacks and passes the shell's events on to them.
 * launched arms a timer whose firing starts the agent and asks for a first status; from then on
 * the monitor's status goes to pairing and its signing answer to the window and the unlock, while
 * pairing and unlock can ask the monitor for a refresh. This state lives in HostCoreParts, behind
 * the pointer HostCore holds, and terminate stops it in a fixed order.
 */
#include "host/core/host_core.h"

#include "host/core/agent_monitor.h"
#include "host/core/agent_supervisor.h"
#include "host/core/credential_unlock.h"
#include "host/core/diagnostic_log.h"
#include "host/core/login_item.h"
#include "host/core/pairing_flow.h"
#include "host/core/texts.h"
#include "host/core/update_controller.h"

namespace host::core {

// The parts, in the order they depend on each other; destroyed the other way round.
class HostCoreParts {
 public:
  // The initialisers read the members settings and identity, since the parameters s and i have
  // been moved from by then.
  HostCoreParts(Settings s, HostIdentity i, Shell sh)
      : settings(std::move(s)),
        identity(std::move(i)),
        shell(sh),
        log(shell.log, shell.clock, identity.launchId),
        supervisor(settings, shell.process, shell.timers, shell.clock, log),
        monitor(settings, shell.channel, supervisor, shell.presenter, shell.platform, shell.timers,
                shell.clock, log),
        pairing(settings, shell.channel, shell.presenter),
        unlock(settings, shell.channel, shell.presenter, shell.platform),
        loginItem(settings, shell.platform, shell.presenter),
        updates(settings, shell.updateServer, shell.packages, shell.presenter, shell.platform,
                shell.timers, log),
        startTimer(shell.timers.make([this] { startAgent(); })),
        secondPoll(shell.timers.make([this] {
          if (!monitor.ready()) monitor.refreshStatus();
        })) {
    // The agent's state: the monitor owns it; readiness reaches pairing as an event.
    supervisor.onStartFailed([this](const texts::AgentCondition& c) { monitor.report(c); });
    // The monitor is built from the supervisor, so news in the other direction comes through
    // callbacks set once both exist.
    supervisor.onLaunching([this] { monitor.agentLaunching(); });
    monitor.onStatus([this](const StatusView& status) { pairing.agentReadiness(status.ready); });
    monitor.onSigning([this](const SigningStatus& signing) {
      shell.presenter.showSigningLine(
          texts::signingLine(signing.message, signing.organizationName));
      unlock.setSigningCode(signing.code);
    });
    monitor.onRestartWanted([this] {
      // The handler is looked up when the call comes, because the shell can set it only after this
      // constructor has run; with none set, nothing happens.
      if (restart) restart();
    });
    pairing.onRefreshWanted([this] { monitor.refreshStatus(); });
    unlock.onRefreshWanted([this] { monitor.refreshStatus(); });
  }

  void startAgent() {
    supervisor.start();
    monitor.refreshStatus();
    // That first poll finds the new agent's port still closed; one more shortly after shows a
    // ready agent a moment after start-up instead of at the next tick.
    secondPoll->start(settings.intervals.secondPollMs);
  }

  // Members are built in the order declared here, whatever the initialiser list says: settings,
  // identity and shell must stay above the parts built from them, and supervisor above monitor.
  Settings settings;
  HostIdentity identity;
  Shell shell;
  DiagnosticLog log;
  AgentSupervisor supervisor;
  AgentMonitor monitor;
  PairingFlow pairing;
  CredentialUnlock unlock;
  LoginItem loginItem;
  UpdateController updates;
  // Declared after the parts, so that the timers are destroyed before the parts their handlers
  // use.
  std::unique_ptr<Timer> startTimer;
  std::unique_ptr<Timer> secondPoll;
  std::function<void()> restart;
  bool terminated = false;
};

HostCore::HostCore(Settings settings, HostIdentity identity, Shell shell)
    : parts_(std::make_unique<HostCoreParts>(std::move(settings), std::move(identity), shell)) {}

// Defined here because unique_ptr needs the complete HostCoreParts to delete it.
HostCore::~HostCore() = default;

void HostCore::launched() {
  HostCoreParts& p = *parts_;
  p.log.write("app_launch version=" + p.settings.appVersion +
              " os=" + p.shell.platform.operatingSystemVersion() +
              " pid=" + std::to_string(p.shell.platform.processId()));
  p.log.write("legacy_check_begin");
  const bool migrated = p.shell.platform.removeLegacyAgent();
  p.log.write(std::string("legacy_check_end migrated=") + (migrated ? "true" : "false"));
  // The agent does not start within this call: startAgent runs when the timer fires, after a wait
  // chosen by whether a legacy agent was just removed.
  p.startTimer->start(migrated ? p.settings.intervals.startAfterLegacyMs
                               : p.settings.intervals.firstStartMs);
  p.loginItem.updateState();
  if (p.shell.platform.runsFromDiskImage()) {
    p.shell.presenter.alert(texts::kMoveProgramTitle, texts::kMoveProgram, {});
  }
  p.updates.start();
  p.monitor.start();
  p.shell.presenter.showWindow();
}

void HostCore::terminate() {
  HostCoreParts& p = *parts_;
  if (p.terminated) return;
  p.terminated = true;
  p.log.write("app_terminate");
  // Both timers stop before the supervisor does; a start timer still pending could otherwise
  // launch the agent again after supervisor.stop().
  p.startTimer->stop();
  p.secondPoll->stop();
  p.monitor.stop();
  p.updates.stop();
  p.pairing.stop();
  p.supervisor.stop();
}

void HostCore::argumentsHandedOver(const std::vector<std::string>& arguments) {
  // Without a tray this is also how a user gets the window back.
  if (arguments.empty()) {
    parts_->shell.presenter.showWindow();
  } else {
    parts_->pairing.linksHandedOver(arguments);
  }
}

void HostCore::refreshPressed() {
  parts_->monitor.refreshStatus();
}

void HostCore::signingButtonPressed() {
  parts_->unlock.pressed();
}

void HostCore::updateButtonPressed() {
  parts_->updates.buttonPressed();
}

void HostCore::loginItemToggled(bool checked) {
  parts_->loginItem.toggled(checked);
}

void HostCore::showLogRequested() {
  HostCoreParts& p = *parts_;
  // Without a log file there is nothing to reveal, so the user gets the path in an alert instead.
  if (!p.shell.log.ensureFile()) {
    p.shell.presenter.alert(texts::kLogUnavailableTitle, texts::logUnavailable(p.shell.log.path()),
                            {});
    return;
  }
  p.shell.platform.revealFile(p.shell.log.path());
}

void HostCore::portalRequested() {
  parts_->shell.platform.openUrl(parts_->settings.portalUrl);
}

void HostCore::woke() {
  parts_->monitor.resumeAfterSleep();
}

void HostCore::agentEnded(std::int64_t pid, int status, int reason) {
  parts_->supervisor.ended(pid, status, reason);
}

void HostCore::log(const std::string& message) {
  parts_->log.write(message);
}

void HostCore::onRestartWanted(std::function<void()> restart) {
  parts_->restart = std::move(restart);
}

const HostIdentity& HostCore::identity() const {
  return parts_->identity;
}

}  // namespace host::core
