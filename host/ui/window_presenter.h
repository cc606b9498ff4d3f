#pragma once

#include <QString>

class QWidget;

namespace host {

// What the parts behind the window ask of it: to be shown, the one modal alert, and a parent for
// their own dialogs. The status window is the one implementation.
class WindowPresenter {
 public:
  virtual ~WindowPresenter() = default;

  // Shows the window, raised and active; nothing before it is built.
  virtual void showWindow() = 0;
  // An information alert with one button; returns when it is closed. Its texts are shown as
  // they are, never as markup.
  virtual void showAlert(const QString& title, const QString& message) = 0;
  // The window once built, else nullptr (a dialog then stands alone).
  virtual QWidget* dialogParent() const = 0;
};

}  // namespace host
