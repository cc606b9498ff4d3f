/*
 * Passes clicks on the check box to the platform and reports the registration back through one
 * signal, so the box follows the system and not the click.
 */
#include "host/ui/login_item.h"

#include "host/ui/platform_texts.h"
#include "host/ui/window_presenter.h"

namespace host {

LoginItem::LoginItem(HostPlatform& platform, WindowPresenter& presenter, QObject* parent)
    : QObject(parent), platform_(platform), presenter_(presenter) {}

void LoginItem::updateState() {
  emit stateChanged(platform_.loginItemState());
}

void LoginItem::toggle(bool checked) {
  const LoginItemState state = platform_.loginItemState();
  if (!state.supported) {
    // The box has already flipped on the click; sending the unchanged state puts it back.
    emit stateChanged(state);
    return;
  }
  const std::optional<QString> error = platform_.setLoginItemEnabled(checked);
  // Success emits nothing, as the box already shows the requested state.
  if (!error) return;
  // Comes before the alert, which returns only once closed, so the box behind it is already right.
  updateState();
  presenter_.showAlert(
      QStringLiteral("Не удалось изменить автозапуск"),
      QString::fromUtf8(texts::loginItemFailureAdvice) + QStringLiteral("\n\n") + *error);
}

}  // namespace host
