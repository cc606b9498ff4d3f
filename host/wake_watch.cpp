#include "host/app_delegate.h"
#include "host/logind_wake_signal.h"

// Wake-ups from sleep: the signing service re-checks its connection at once.
namespace host {

void AppDelegate::startWakeWatch() {
  if (wakeWatch_) return;
  auto* watch = new LogindWakeSignal(this);
  if (!watch->failure().isEmpty()) {
    // Without a system bus (a container, a session without logind) the host works on without
    // the check after a wake-up; the agent's own polling still reaches the portal.
    logDiagnostic(QStringLiteral("wake_watch_unavailable error=%1").arg(watch->failure()));
    delete watch;
    return;
  }
  connect(watch, &LogindWakeSignal::woke, this, &AppDelegate::resumeAfterSleep);
  wakeWatch_ = watch;
}

void AppDelegate::stopWakeWatch() {
  delete wakeWatch_;
  wakeWatch_ = nullptr;
}

}  // namespace host
