/*
 * Keeps the login check box in step with the system's registration: one method copies that state
 * into the box, the other requests a change and uses the first to recover when it fails.
 */
#include <QCheckBox>

#include "host/app_delegate.h"
#include "host/platform_texts.h"

// Opening the host at login: the check box shows the system's registration and changes it.
namespace host {

void AppDelegate::updateLoginItemState() {
  if (!loginItemButton) return;
  const LoginItemState state = platform_->loginItemState();
  if (!state.supported) {
    loginItemButton->setChecked(false);
    loginItemButton->setEnabled(false);
    loginItemButton->setToolTip(state.unsupportedToolTip);
    return;
  }
  loginItemButton->setEnabled(true);
  loginItemButton->setChecked(state.enabled);
}

void AppDelegate::toggleLoginItem(bool checked) {
  if (!platform_->loginItemState().supported) {
    if (loginItemButton) loginItemButton->setChecked(false);
    return;
  }
  const std::optional<QString> error = platform_->setLoginItemEnabled(checked);
  if (!error) return;
  // The box may already show the requested state, so it is read back from the system before the
  // alert opens.
  updateLoginItemState();
  showAlert(QStringLiteral("Не удалось изменить автозапуск"),
            QString::fromUtf8(texts::loginItemFailureAdvice) + QStringLiteral("\n\n") + *error);
}

}  // namespace host
