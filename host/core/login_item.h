#pragma once

#include "host/core/platform.h"
#include "host/core/presenter.h"
#include "host/core/settings.h"

// Opening the host at login: the window's check box shows the system's registration and changes
// it; a failed change is said in an alert and the box shows the registration again.
namespace host::core {

class LoginItem {
 public:
  LoginItem(const Settings& settings, Platform& platform, Presenter& presenter);

  // Reads the registration (updateLoginItemState).
  void updateState();
  // The box was clicked (toggleLoginItem).
  void toggled(bool checked);

 private:
  const Settings& settings_;
  Platform& platform_;
  Presenter& presenter_;
};

}  // namespace host::core
