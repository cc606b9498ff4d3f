/*
 * Asks the agent for its health and turns the answer into the shown status. refreshStatus sends
 * one GET at a time; handleHealthResult weighs the decoded answer together with who holds the
 * port. A stale agent is stopped, a failed check or an unheld port starts the helper, and a wrong
 * version or a stranger is reported. Only past all of these are printers refreshed and the waiting
 * wake check and pairing let go.
 */
#include <QLabel>
#include <QNetworkRequest>
#include <QPushButton>

#include "host/agent_request.h"
#include "host/app_delegate.h"

// The health poll every 3 seconds, its three outcomes, and the check after a wake-up.
namespace host {

void AppDelegate::refreshNow() {
  refreshStatus();
}

void AppDelegate::refreshStatus() {
  // A call made while a request is out is dropped, not queued. handleHealthResult clears the flag,
  // so it has to run once for every request sent or polling stops.
  if (refreshInFlight) return;
  refreshInFlight = true;
  if (refreshButton) refreshButton->setEnabled(false);

  QUrl url = constants_.agentBaseURL;
  url.setPath(QStringLiteral("/v1/health"));
  const double startedAt = platform_->systemUptime();
  sendAgentRequest(session(), QNetworkRequest(url), "GET", {}, AgentRequestLimits{}, this,
                   [this, startedAt](AgentReply reply) {
                     std::optional<AgentHealth> health;
                     if (reply.body) health = decodeAgentHealth(*reply.body);
                     handleHealthResult(std::move(health), errorForDiagnostic(reply),
                                        reply.statusCode, startedAt);
                   });
}

void AppDelegate::handleHealthResult(std::optional<AgentHealth> health, const QString& error,
                                     int statusCode, double startedAt) {
  refreshInFlight = false;
  if (refreshButton) refreshButton->setEnabled(true);
  // Comes after the flag and button are reset but before anything that could start a helper or a
  // pairing during shutdown.
  if (isQuitting) return;

  const double requestSeconds = platform_->systemUptime() - startedAt;
  const bool valid = health && health->ok;
  const QString diagnostic =
      QStringLiteral("http=%1 error=%2 valid=%3 version=%4")
          .arg(statusCode)
          .arg(error, valid ? QStringLiteral("true") : QStringLiteral("false"),
               health ? health->version : QStringLiteral("none"));
  const bool healthy = statusCode == 200 && valid;
  healthFailures = healthy ? 0 : healthFailures + 1;
  // Logged when the result text changes and at every tenth failure in a row, so a long outage adds
  // lines at 10, 20 and 30 instead of one per poll. The request time stays out of the compared
  // text, as it would differ nearly every time.
  if (!lastHealthDiagnostic || *lastHealthDiagnostic != diagnostic ||
      (healthFailures > 0 && healthFailures % 10 == 0)) {
    logDiagnostic(QStringLiteral("health_result %1 request_s=%2 failures=%3")
                      .arg(diagnostic, QString::asprintf("%.3f", requestSeconds))
                      .arg(healthFailures));
    lastHealthDiagnostic = diagnostic;
  }

  // Whoever answered, the socket tables say who holds the port.
  const agent_port::Listener listener = agentPortListener();
  if (listener.holder == agent_port::Holder::staleAgent) {
    stopStaleAgent(listener.pid);
    return;
  }
  if (!healthy || listener.holder == agent_port::Holder::nobody) {
    updateStatus(false, StatusColor::orange, QStringLiteral("Служба запускается…"),
                 startingDetails());
    startBundledHelper();
    return;
  }
  // health is known to hold a value from here on, because healthy requires it; the dereferences
  // below depend on the return above.
  if (health->version != appVersion()) {
    // Another program's agent holds the port; starting ours would only fail.
    updateStatus(false, StatusColor::orange,
                 QStringLiteral("Найдена старая служба версии ") + health->version,
                 QStringLiteral("Завершите старую версию программы и снова откройте эту."));
    return;
  }
  // A healthy answer with the right version is still not enough when a stranger holds the port:
  // this return keeps the status from going green and the waiting requests from being sent.
  if (listener.holder == agent_port::Holder::stranger) {
    showPortTaken(listener);
    return;
  }
  lastPortHolderDiagnostic_.reset();

  if (!isAgentReady) {
    logDiagnostic(QStringLiteral("service_ready helper_elapsed_s=%1")
                      .arg(helperStartedAt ? QString::asprintf("%.3f", platform_->systemUptime() -
                                                                           *helperStartedAt)
                                           : QStringLiteral("unknown")));
  }
  updateStatus(true, StatusColor::green, QStringLiteral("Агент работает"),
               QStringLiteral("Версия ") + health->version + QStringLiteral(" · ") +
                   health->architecture + QStringLiteral(" · устройство ") + health->deviceId);
  refreshPrinters();
  resumeSigningIfNeeded();
  processPendingPairing();

  // An answer without a signing part leaves the last signing text and needsCredentialAccess as
  // they were.
  if (health->signing) {
    const SigningStatus& signing = *health->signing;
    QString line = QStringLiteral("Подпись: ") + signing.message;
    if (signing.organizationName) line += QStringLiteral(" · ") + *signing.organizationName;
    if (signingDetails) signingDetails->setText(line);
    needsCredentialAccess = signing.code == QStringLiteral("keychain_locked");
    applySigningButtonState();
  }
}

void AppDelegate::resumeAfterSleep() {
  if (isQuitting) return;
  logDiagnostic(QStringLiteral("system_wake"));
  // Remembers the wake-up. If the agent is not ready yet, the direct call below does nothing and
  // the next fully accepted health result tries again.
  resumeCheckPending = true;
  refreshStatus();
  resumeSigningIfNeeded();
}

void AppDelegate::resumeSigningIfNeeded() {
  if (!isAgentReady || !resumeCheckPending || resumeRequestInFlight || isQuitting) return;
  // Cleared on sending, not on the answer: a wake-up that comes while the request is out sets it
  // again and gets a check of its own later.
  resumeCheckPending = false;
  resumeRequestInFlight = true;
  pairingRequest(QStringLiteral("v1/app/resume"), std::nullopt,
                 QStringLiteral("Проверка после сна временно недоступна"),
                 [self = QPointer<AppDelegate>(this)](std::optional<QByteArray>,
                                                      std::optional<QString> error) {
                   if (!self) return;
                   self->resumeRequestInFlight = false;
                   if (error) {
                     // No retry at once; the flag waits for a later health result, so a failing
                     // agent is asked no faster than it is polled.
                     self->resumeCheckPending = true;
                     self->logDiagnostic(QStringLiteral("wake_check_retry"));
                     return;
                   }
                   self->logDiagnostic(QStringLiteral("wake_check_requested"));
                   self->refreshStatus();
                 });
}

}  // namespace host
