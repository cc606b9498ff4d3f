#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "host/agent/agent_status.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace host {

class DiagnosticLog;

// The tray icon in the status colour and its menu: open the window, the status line, the portal,
// the log, quit. A click on the icon itself opens the window, as Linux users expect.
class TrayMenu final : public QObject {
  Q_OBJECT

 public:
  explicit TrayMenu(DiagnosticLog& log, QObject* parent = nullptr);
  ~TrayMenu() override;

  // Makes the menu and shows the icon; says in the log once when no tray carries it.
  void build();
  // The status in the icon's colour, the status line of the menu and the tool tip.
  void showStatus(const AgentStatus& status);

  // "Завершить программу" (Ctrl+Q), which the window takes too; nullptr before `build`.
  QAction* quitAction() const { return quitAction_; }
  // The tray icon and the menu's status line; nullptr before `build`.
  QSystemTrayIcon* icon() const { return icon_; }
  QAction* statusLine() const { return statusLine_; }

 signals:
  void openWindowRequested();
  void portalRequested();
  void logRequested();
  void quitRequested();

 private:
  void apply();

  DiagnosticLog& log_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_ = nullptr;
  QAction* statusLine_ = nullptr;
  QAction* quitAction_ = nullptr;
  StatusColor color_ = StatusColor::checking;
  QString title_ = QStringLiteral("Проверяем службу…");
};

}  // namespace host
