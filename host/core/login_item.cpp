/*
 * Keeps the window's check box in step with the system's login registration, which is read from
 * the platform anew each time and not remembered here.
 */
#include "host/core/login_item.h"

#include "host/core/texts.h"

namespace host::core {

LoginItem::LoginItem(const Settings& settings, Platform& platform, Presenter& presenter)
    : settings_(settings), platform_(platform), presenter_(presenter) {}

void LoginItem::updateState() {
  const LoginItemState state = platform_.loginItemState();
  presenter_.showLoginItem(
      {state.supported, state.enabled,
       state.supported ? std::string() : texts::loginItemUnsupported(settings_.wording)});
}

void LoginItem::toggled(bool checked) {
  if (!platform_.loginItemState().supported) {
    updateState();
    return;
  }
  const std::optional<std::string> error = platform_.setLoginItemEnabled(checked);
  if (!error) return;
  // Shown again before the alert, so the box no longer carries the refused choice while the
  // message is open.
  updateState();
  presenter_.alert(texts::kLoginItemFailedTitle, texts::loginItemFailed(*error, settings_.wording),
                   {});
}

}  // namespace host::core
