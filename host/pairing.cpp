#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkRequest>
#include <QPushButton>
#include <QTimer>

#include "host/agent_request.h"
#include "host/app_delegate.h"
#include "host/pairing_link.h"
#include "host/plain_message_box.h"

// Pairing links, the confirmation dialog and the one sender of host-only requests.
namespace host {
namespace {

const QString kPairingTitle = QStringLiteral("Подключение агента");
const QString kPairingFailure = QStringLiteral(
    "Не удалось подтвердить подключение. Повторите «Открыть Агент OSTRIVEL» в кабинете.");

// The agent may wait on the portal (up to 90 s a request) and on CryptoPro, so an answer may take
// minutes: the request has a minute to get out, the answer three minutes from the start.
const AgentRequestLimits kAppChannelLimits{
    .idleTimeoutMs = 180000, .totalTimeoutMs = 180000, .sendTimeoutMs = 60000};

}  // namespace

void AppDelegate::openURLs(const QList<QUrl>& urls) {
  const std::optional<QString> token = pairing_link::pairingToken(urls);
  // Any other link is dropped without a word, and so is one while the preview is asked for or
  // the dialog is open. One that comes while a failed pairing's alert is open waits for the
  // alert to close: the user may already be retrying from the portal.
  if (!token || (pairingInFlight && !pairingAlertOpen)) return;
  pendingPairingToken = *token;
  processPendingPairing();
}

void AppDelegate::processPendingPairing() {
  if (!isAgentReady || pairingInFlight || !pendingPairingToken || isQuitting) return;
  const QString token = *std::exchange(pendingPairingToken, std::nullopt);
  pairingInFlight = true;
  showWindow();
  pairingRequest(QStringLiteral("v1/app/pairing-preview"), token, kPairingFailure,
                 [self = QPointer<AppDelegate>(this), token](std::optional<QByteArray> body,
                                                             std::optional<QString> error) {
                   if (!self || self->isQuitting) return;
                   if (error) {
                     self->endPairingWithAlert(*error);
                     return;
                   }
                   const std::optional<PairingPreview> preview = decodePairingPreview(*body);
                   if (!preview) {
                     self->endPairingWithAlert(QStringLiteral("Запрос подключения повреждён."));
                     return;
                   }
                   self->showPairingConfirmation(token, *preview);
                 });
}

void AppDelegate::showPairingConfirmation(const QString& token, const PairingPreview& preview) {
  auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Агент OSTRIVEL"),
                              pairing_link::confirmationQuestion(), QMessageBox::NoButton, window);
  box->setObjectName(QStringLiteral("pairingConfirmation"));
  box->setInformativeText(pairing_link::confirmationText(preview));
  showTextsPlain(*box);
  QPushButton* confirm =
      box->addButton(QStringLiteral("Подключить и подтвердить УКЭП"), QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
  box->setDefaultButton(confirm);
  box->setEscapeButton(cancel);
  // A sheet on the status window; the event loop keeps running, so polls and links go on.
  box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
  connect(box, &QMessageBox::finished, this, [this, box, confirm, token] {
    const bool confirmed = box->clickedButton() == confirm;
    box->deleteLater();
    if (!confirmed || isQuitting) {
      pairingInFlight = false;
      return;
    }
    pairingRequest(QStringLiteral("v1/app/pairing-confirm"), token, kPairingFailure,
                   [self = QPointer<AppDelegate>(this)](std::optional<QByteArray>,
                                                        std::optional<QString> error) {
                     if (!self || self->isQuitting) return;
                     // The health check shows the new signing state, also behind the alert.
                     self->refreshStatus();
                     if (error) {
                       self->endPairingWithAlert(*error);
                     } else {
                       self->pairingInFlight = false;
                     }
                   });
  });
  // The user may have closed the window while the preview was on its way.
  showWindow();
  box->open();
}

void AppDelegate::endPairingWithAlert(const QString& message) {
  // The pairing ends when the alert is closed, so alerts never pile up; a link that came
  // meanwhile (the last one) starts the next pairing then.
  pairingAlertOpen = true;
  showAlert(kPairingTitle, message);
  pairingAlertOpen = false;
  pairingInFlight = false;
  processPendingPairing();
}

void AppDelegate::pairingRequest(const QString& path, const std::optional<QString>& ticket,
                                 const QString& failureMessage, PairingCompletion completion) {
  // The secret and the token go to the agent this host started, never to another listener.
  const agent_port::Listener listener = agentPortListener();
  if (listener.holder != agent_port::Holder::agent) {
    const QString message =
        listener.holder == agent_port::Holder::nobody
            ? failureMessage
            : QStringLiteral("Порт %1 занят другой программой: приложение ей ничего не передаёт.")
                  .arg(constants_.privateAgentURL.port());
    QTimer::singleShot(0, this, [completion = std::move(completion), message] {
      completion(std::nullopt, message);
    });
    return;
  }
  QUrl url = constants_.privateAgentURL;
  url.setPath(QLatin1Char('/') + path);
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setRawHeader("X-Ostrivel-App", appSecret.toLatin1());
  QJsonObject body;
  if (ticket) body.insert(QStringLiteral("pairingToken"), *ticket);
  sendAgentRequest(pairingSession(), request, "POST",
                   QJsonDocument(body).toJson(QJsonDocument::Compact), kAppChannelLimits, this,
                   [failureMessage, completion = std::move(completion)](AgentReply reply) {
                     if (!reply.error && reply.statusCode == 200 && reply.body) {
                       completion(*reply.body, std::nullopt);
                       return;
                     }
                     std::optional<QString> message;
                     if (reply.body) message = decodeAgentError(*reply.body);
                     completion(std::nullopt, message.value_or(failureMessage));
                   });
}

}  // namespace host
