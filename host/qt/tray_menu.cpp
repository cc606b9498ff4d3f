#include "host/qt/tray_menu.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "host/core/texts.h"
#include "host/qt/status_color.h"

namespace host {

namespace texts = core::texts;

TrayMenu::TrayMenu(QObject* parent)
    : QObject(parent), title_(QString::fromUtf8(texts::kTrayChecking)) {}

TrayMenu::~TrayMenu() = default;

bool TrayMenu::build() {
  menu_ = std::make_unique<QMenu>();
  menu_->setObjectName(QStringLiteral("trayMenu"));
  menu_->addAction(QString::fromUtf8(texts::kTrayOpenWindow), this, &TrayMenu::openWindowRequested);
  statusLine_ = menu_->addAction(QString::fromUtf8(texts::kTrayChecking));
  statusLine_->setObjectName(QStringLiteral("trayStatusLine"));
  statusLine_->setEnabled(false);
  menu_->addSeparator();
  menu_->addAction(QString::fromUtf8(texts::kPortalButton), this, &TrayMenu::portalRequested);
  menu_->addAction(QString::fromUtf8(texts::kLogButton), this, &TrayMenu::logRequested);
  menu_->addSeparator();
  quitAction_ =
      menu_->addAction(QString::fromUtf8(texts::kTrayQuit), this, &TrayMenu::quitRequested);
  quitAction_->setShortcut(QKeySequence::Quit);

  icon_ = new QSystemTrayIcon(this);
  icon_->setObjectName(QStringLiteral("trayIcon"));
  icon_->setContextMenu(menu_.get());
  apply();
  connect(icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
              emit openWindowRequested();
            }
          });
  icon_->show();
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayMenu::showStatus(const core::StatusView& status) {
  color_ = status.tint;
  title_ = QString::fromStdString(status.title);
  // An "&" in a title is shown, not taken for a shortcut.
  if (statusLine_) statusLine_->setText(QString(title_).replace(u'&', QStringLiteral("&&")));
  apply();
}

void TrayMenu::apply() {
  if (!icon_) return;
  icon_->setIcon(trayIcon(color_));
  // Trays that show rich text only look for markup in the first line (Qt's tool tips; the
  // StatusNotifierItem title is plain anyway), so the title is always shown as it is.
  icon_->setToolTip(QString::fromStdString(texts::trayToolTip(title_.toStdString())));
}

}  // namespace host
