/*
 * Keeps the last status and draws it in three places: the icon, its tool tip and a menu line. Menu
 * choices and icon clicks leave only as signals, so the object acts on none of them itself. A
 * status that arrives before the icon exists is just stored.
 */
#include "host/ui/tray_menu.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "host/log/diagnostic_log.h"
#include "host/ui/status_color.h"

namespace host {

TrayMenu::TrayMenu(DiagnosticLog& log, QObject* parent) : QObject(parent), log_(log) {}

// Defined here, where `QMenu` is complete; the header only forward-declares it, and `unique_ptr`
// needs the full type to delete it.
TrayMenu::~TrayMenu() = default;

void TrayMenu::build() {
  menu_ = std::make_unique<QMenu>();
  menu_->addAction(QStringLiteral("Открыть «Агент OSTRIVEL»"), this,
                   &TrayMenu::openWindowRequested);
  statusLine_ = menu_->addAction(QStringLiteral("Проверяем службу…"));
  // Disabled because the line only displays the status and has no action.
  statusLine_->setEnabled(false);
  menu_->addSeparator();
  menu_->addAction(QStringLiteral("Открыть кабинет"), this, &TrayMenu::portalRequested);
  menu_->addAction(QStringLiteral("Показать журнал"), this, &TrayMenu::logRequested);
  menu_->addSeparator();
  quitAction_ =
      menu_->addAction(QStringLiteral("Завершить программу"), this, &TrayMenu::quitRequested);
  quitAction_->setShortcut(QKeySequence::Quit);

  icon_ = new QSystemTrayIcon(this);
  // The tray icon does not take ownership of the menu, hence the `unique_ptr` member.
  icon_->setContextMenu(menu_.get());
  // Gives the icon its picture and tool tip before it is first shown.
  apply();
  connect(icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Other reasons are ignored: a right click, for instance, already opens the menu.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
              emit openWindowRequested();
            }
          });
  icon_->show();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) log_.write(QStringLiteral("tray_unavailable"));
}

void TrayMenu::showStatus(const AgentStatus& status) {
  color_ = status.color;
  title_ = status.title;
  // The version in a title comes from the agent: an "&" in it is shown, not a shortcut.
  if (statusLine_) statusLine_->setText(QString(status.title).replace(u'&', QStringLiteral("&&")));
  apply();
}

void TrayMenu::apply() {
  if (!icon_) return;
  icon_->setIcon(trayIcon(color_));
  icon_->setToolTip(trayToolTip(title_));
}

}  // namespace host
