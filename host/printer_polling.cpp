/*
 * Asks the agent for its printers and shows the result. refreshPrinters raises a flag and sends
 * one request; its completion decodes the reply and passes it to handlePrintersResult, which
 * lowers the flag, logs and updates the window.
 */
#include <QLabel>
#include <QNetworkRequest>

#include "host/agent_request.h"
#include "host/app_delegate.h"
#include "host/window_texts.h"

// The printer list, refreshed after every ready health poll.
namespace host {

void AppDelegate::refreshPrinters() {
  // A poll that comes while a request is still out is dropped, not queued; the next poll asks
  // again.
  if (printerRefreshInFlight) return;
  printerRefreshInFlight = true;
  QUrl url = constants_.agentBaseURL;
  url.setPath(QStringLiteral("/v1/printers"));
  const double startedAt = platform_->systemUptime();
  sendAgentRequest(session(), QNetworkRequest(url), "GET", {}, AgentRequestLimits{}, this,
                   [this, startedAt](AgentReply reply) {
                     std::optional<PrintersResponse> response;
                     std::optional<QString> refusal;
                     if (reply.body) {
                       response = decodePrintersResponse(*reply.body);
                       // A refusal is read only from a reply other than 200; a transport failure
                       // without a body leaves it empty.
                       if (reply.statusCode != 200) refusal = decodeAgentError(*reply.body);
                     }
                     handlePrintersResult(std::move(response), std::move(refusal),
                                          errorForDiagnostic(reply), reply.statusCode, startedAt);
                   });
}

void AppDelegate::handlePrintersResult(std::optional<PrintersResponse> response,
                                       std::optional<QString> refusal, const QString& error,
                                       int statusCode, double startedAt) {
  // Lowered before any early return, or no later refresh would start.
  printerRefreshInFlight = false;
  if (isQuitting) return;
  const bool valid = response && response->ok;
  const QString diagnostic =
      QStringLiteral("http=%1 error=%2 valid=%3 count=%4")
          .arg(statusCode)
          .arg(error, valid ? QStringLiteral("true") : QStringLiteral("false"))
          .arg(response ? response->printers.size() : 0);
  // Only a changed result is logged. The duration stays out of the comparison, since it differs
  // each time: two polls that both find 2 printers give one line, a third that finds 3 gives
  // another.
  if (!lastPrinterDiagnostic || *lastPrinterDiagnostic != diagnostic) {
    logDiagnostic(
        QStringLiteral("printers_result %1 request_s=%2")
            .arg(diagnostic, QString::asprintf("%.3f", platform_->systemUptime() - startedAt)));
    lastPrinterDiagnostic = diagnostic;
  }
  if (statusCode == 200 && valid) {
    printers = response->printers;
    if (emptyPrintersLabel) emptyPrintersLabel->setText(window_texts::noPrinters());
    reloadPrintersTable();
  } else if (refusal && emptyPrintersLabel) {
    // Why there is no list ("Служба печати CUPS не запущена"); the last list stays as it was.
    emptyPrintersLabel->setText(*refusal);
  }
}

}  // namespace host
