#pragma once

#include <QObject>

#include "host/platform/host_platform.h"

namespace host {

class WindowPresenter;

// Opening the host at login: the window's check box shows the system's registration and changes
// it; a failed change is said in an alert and the box shows the registration again.
class LoginItem final : public QObject {
  Q_OBJECT

 public:
  LoginItem(HostPlatform& platform, WindowPresenter& presenter, QObject* parent = nullptr);

  // Reads the registration (updateLoginItemState).
  void updateState();
  // The box was clicked (toggleLoginItem).
  void toggle(bool checked);

 signals:
  void stateChanged(const LoginItemState& state);

 private:
  HostPlatform& platform_;
  WindowPresenter& presenter_;
};

}  // namespace host
