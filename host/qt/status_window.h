#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTableView>

#include "host/core/presenter.h"
#include "host/core/settings.h"

class QAction;

namespace host {

class PrintersModel;

// The status window: header, status card, signing row, printers, login item, update row,
// shortcut buttons and footer. It owns its widgets (found by their object names), shows what the
// core decides and turns its buttons into requests. Closing it only hides it. Before `build`
// every method does nothing.
class StatusWindow final : public QObject {
  Q_OBJECT

 public:
  StatusWindow(QString appVersion, QString platformName, core::Wording wording,
               QObject* parent = nullptr);
  ~StatusWindow() override;

  // Builds the window, hidden (configureWindow); `quitAction` is the tray menu's, so Ctrl+Q works
  // in the window too.
  void build(QAction* quitAction);
  QDialog* dialog() const { return dialog_; }

  void showStatus(const core::StatusView& status);
  // The rows in the table, and `emptyText` instead exactly when there are none.
  void showPrinters(const QStringList& rows, const QString& emptyText);
  // Why there is no list ("Служба печати CUPS не запущена"); the rows shown stay.
  void showPrintersNote(const QString& note);
  void showSigningLine(const QString& line);
  void showSigningButton(const core::ButtonView& button);
  // The refresh button waits while a health poll is under way.
  void setRefreshing(bool refreshing);
  void showUpdateRow(const core::UpdateRowView& row);
  void showLoginItem(const core::LoginItemView& item);
  void showWindow();
  // The parent of the window's dialogs while it is shown, else nullptr.
  QWidget* dialogParent() const;

 signals:
  void refreshRequested();
  void signingRequested();
  void loginItemToggled(bool checked);
  void updateRequested();
  void portalRequested();
  void logRequested();

 private:
  const QString appVersion_;
  const QString platformName_;
  const core::Wording wording_;
  QPointer<QDialog> dialog_;
  QPointer<QLabel> statusDot_;
  QPointer<QLabel> statusTitle_;
  QPointer<QLabel> statusDetails_;
  QPointer<QLabel> signingDetails_;
  QPointer<QPushButton> signingButton_;
  QPointer<QTableView> printersTable_;
  QPointer<QLabel> emptyPrintersLabel_;
  QPointer<QCheckBox> loginItemButton_;
  QPointer<QPushButton> refreshButton_;
  QPointer<QLabel> updateLabel_;
  QPointer<QPushButton> updateButton_;
  PrintersModel* printersModel_ = nullptr;
};

}  // namespace host
