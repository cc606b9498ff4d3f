/*
 * Asks the agent over HTTP for its printers and shows them in the table. refreshPrinters keeps to
 * one request at a time; its callback decodes the reply and passes it to handlePrintersResult,
 * which logs a changed outcome and takes over a good list.
 */
#include <QNetworkRequest>

#include "host/agent_request.h"
#include "host/app_delegate.h"

// The printer list, refreshed after every ready health poll.
namespace host {

void AppDelegate::refreshPrinters() {
  if (printerRefreshInFlight) return;
  printerRefreshInFlight = true;
  QUrl url = constants_.agentBaseURL;
  url.setPath(QStringLiteral("/v1/printers"));
  const double startedAt = platform_->systemUptime();
  sendAgentRequest(session(), QNetworkRequest(url), "GET", {}, AgentRequestLimits{}, this,
                   [this, startedAt](AgentReply reply) {
                     std::optional<PrintersResponse> response;
                     if (reply.body) response = decodePrintersResponse(*reply.body);
                     handlePrintersResult(std::move(response), errorForDiagnostic(reply),
                                          reply.statusCode, startedAt);
                   });
}

void AppDelegate::handlePrintersResult(std::optional<PrintersResponse> response,
                                       const QString& error, int statusCode, double startedAt) {
  // Cleared before any return: left set, it would make each later refreshPrinters return at once.
  printerRefreshInFlight = false;
  if (isQuitting) return;
  const bool valid = response && response->ok;
  const QString diagnostic =
      QStringLiteral("http=%1 error=%2 valid=%3 count=%4")
          .arg(statusCode)
          .arg(error, valid ? QStringLiteral("true") : QStringLiteral("false"))
          .arg(response ? response->printers.size() : 0);
  // The request time stays out of the compared text, since it varies from poll to poll and would
  // add a log line each time.
  if (!lastPrinterDiagnostic || *lastPrinterDiagnostic != diagnostic) {
    logDiagnostic(
        QStringLiteral("printers_result %1 request_s=%2")
            .arg(diagnostic, QString::asprintf("%.3f", platform_->systemUptime() - startedAt)));
    lastPrinterDiagnostic = diagnostic;
  }
  // A failed or invalid answer leaves the last list on screen; a valid one with no printers
  // empties it.
  if (statusCode == 200 && valid) {
    printers = response->printers;
    reloadPrintersTable();
  }
}

}  // namespace host
