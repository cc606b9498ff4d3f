#include "host/pairing/pairing_flow.h"

#include <QMessageBox>
#include <QPushButton>

#include "contract/agent_contract.hpp"
#include "host/agent/agent_client.h"
#include "host/agent/agent_monitor.h"
#include "host/pairing/pairing_link.h"
#include "host/ui/plain_message_box.h"
#include "host/ui/window_presenter.h"

namespace host {
namespace {

namespace path = lumivexora::contract::path;

const QString kPairingTitle = QStringLiteral("Подключение агента");
const QString kPairingFailure = QStringLiteral(
    "Не удалось подтвердить подключение. Повторите «Открыть Агент OSTRIVEL» в кабинете.");

}  // namespace

PairingFlow::PairingFlow(AgentClient& client, const AgentMonitor& monitor,
                         WindowPresenter& presenter, QObject* parent)
    : QObject(parent), client_(client), monitor_(monitor), presenter_(presenter) {}

void PairingFlow::openURLs(const QList<QUrl>& urls) {
  const std::optional<QString> token = pairing_link::pairingToken(urls);
  // Any other link is dropped without a word, and so is one while the preview is asked for or
  // the dialog is open. One that comes while a failed pairing's alert is open waits for the
  // alert to close: the user may already be retrying from the portal.
  if (!token || (inFlight_ && !alertOpen_)) return;
  pendingToken_ = *token;
  processPending();
}

void PairingFlow::processPending() {
  if (!monitor_.isReady() || inFlight_ || !pendingToken_ || stopped_) return;
  const QString token = *std::exchange(pendingToken_, std::nullopt);
  inFlight_ = true;
  presenter_.showWindow();
  client_.appRequest(path::APP_PAIRING_PREVIEW, token, kPairingFailure, this,
                     [this, token](std::optional<QByteArray> body, std::optional<QString> error) {
                       if (stopped_) return;
                       if (error) {
                         endWithAlert(*error);
                         return;
                       }
                       const std::optional<PairingPreview> preview = decodePairingPreview(*body);
                       if (!preview) {
                         endWithAlert(QStringLiteral("Запрос подключения повреждён."));
                         return;
                       }
                       showConfirmation(token, *preview);
                     });
}

void PairingFlow::showConfirmation(const QString& token, const PairingPreview& preview) {
  QWidget* parent = presenter_.dialogParent();
  auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Агент OSTRIVEL"),
                              pairing_link::confirmationQuestion(), QMessageBox::NoButton, parent);
  box->setObjectName(QStringLiteral("pairingConfirmation"));
  box->setInformativeText(pairing_link::confirmationText(preview));
  showTextsPlain(*box);
  QPushButton* confirm =
      box->addButton(QStringLiteral("Подключить и подтвердить УКЭП"), QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
  box->setDefaultButton(confirm);
  box->setEscapeButton(cancel);
  // A sheet on the status window; the event loop keeps running, so polls and links go on.
  box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  connect(box, &QMessageBox::finished, this, [this, box, confirm, token] {
    const bool confirmed = box->clickedButton() == confirm;
    box->deleteLater();
    if (!confirmed || stopped_) {
      inFlight_ = false;
      return;
    }
    client_.appRequest(
        path::APP_PAIRING_CONFIRM, token, kPairingFailure, this,
        [this](const std::optional<QByteArray>&, const std::optional<QString>& error) {
          if (stopped_) return;
          // The health check shows the new signing state, also behind the alert.
          emit refreshWanted();
          if (error) {
            endWithAlert(*error);
          } else {
            inFlight_ = false;
          }
        });
  });
  // The user may have closed the window while the preview was on its way.
  presenter_.showWindow();
  box->open();
}

void PairingFlow::endWithAlert(const QString& message) {
  // The pairing ends when the alert is closed, so alerts never pile up; a link that came
  // meanwhile (the last one) starts the next pairing then.
  alertOpen_ = true;
  presenter_.showAlert(kPairingTitle, message);
  alertOpen_ = false;
  inFlight_ = false;
  processPending();
}

}  // namespace host
