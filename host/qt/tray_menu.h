#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "host/core/presenter.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace host {

// The tray icon in the status colour and its menu: open the window, the status line, the portal,
// the log, quit. A click on the icon itself opens the window, as Linux users expect.
class TrayMenu final : public QObject {
  Q_OBJECT

 public:
  explicit TrayMenu(QObject* parent = nullptr);
  ~TrayMenu() override;

  // Makes the menu and shows the icon; false when no tray carries it.
  bool build();
  // The status in the icon's colour, the status line of the menu and the tool tip.
  void showStatus(const core::StatusView& status);

  // "Завершить программу" (Ctrl+Q), which the window takes too; nullptr before `build`.
  QAction* quitAction() const { return quitAction_; }

 signals:
  void openWindowRequested();
  void portalRequested();
  void logRequested();
  void quitRequested();

 private:
  void apply();

  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_ = nullptr;
  QAction* statusLine_ = nullptr;
  QAction* quitAction_ = nullptr;
  core::Tint color_ = core::Tint::checking;
  QString title_;
};

}  // namespace host
