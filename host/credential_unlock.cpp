#include <QLabel>
#include <QPushButton>

#include "host/app_delegate.h"

// The signing button: the portal's integration page, or the agent's credential unlock.
namespace host {

void AppDelegate::openSigningSettings() {
  if (!needsCredentialAccess) {
    QUrl url = constants_.portalURL;
    url.setPath(QStringLiteral("/app"));
    url.setQuery(QStringLiteral("view=integration"));
    platform_->openUrl(url);
    return;
  }
  if (credentialAccessInFlight) return;
  credentialAccessInFlight = true;
  applySigningButtonState();
  pairingRequest(QStringLiteral("v1/app/unlock-credentials"), std::nullopt,
                 QStringLiteral("Не удалось проверить доступ. Повторите попытку в приложении."),
                 [self = QPointer<AppDelegate>(this)](std::optional<QByteArray>,
                                                      std::optional<QString> error) {
                   if (!self) return;
                   self->credentialAccessInFlight = false;
                   // At once, not only after the next ready poll: an agent that went away meanwhile
                   // must not leave the button waiting.
                   self->applySigningButtonState();
                   if (error && self->signingDetails) {
                     self->signingDetails->setText(QStringLiteral("Подпись: ") + *error);
                   }
                   self->refreshStatus();
                 });
}

void AppDelegate::applySigningButtonState() {
  if (!signingButton) return;
  signingButton->setText(credentialAccessInFlight ? QStringLiteral("Ожидаем разрешение…")
                         : needsCredentialAccess ? QStringLiteral("Разрешить доступ")
                                                 : QStringLiteral("Настроить в кабинете"));
  signingButton->setEnabled(!credentialAccessInFlight);
}

}  // namespace host
