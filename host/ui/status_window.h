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

#include "host/agent/agent_documents.h"
#include "host/agent/agent_status.h"
#include "host/pairing/credential_unlock.h"
#include "host/platform/host_platform.h"
#include "host/ui/window_presenter.h"
#include "host/update/update_row.h"

class QAction;

namespace host {

class PrintersModel;

// The status window: header, status card, signing row, printers, login item, update row,
// shortcut buttons and footer. It owns its widgets (reached in tests by their object names),
// shows what the parts behind it report and turns its buttons into requests. Closing it only
// hides it. Before `build` every method does nothing.
class StatusWindow final : public QObject, public WindowPresenter {
  Q_OBJECT

 public:
  StatusWindow(QString appVersion, QString platformName, QObject* parent = nullptr);
  ~StatusWindow() override;

  // Builds the window, hidden (configureWindow); `quitAction` is the tray menu's, so Ctrl+Q works
  // in the window too.
  void build(QAction* quitAction);
  QDialog* dialog() const { return dialog_; }

  void showStatus(const AgentStatus& status);
  // The list in the table, and the empty-list label exactly when there are none.
  void showPrinters(const QList<Printer>& printers);
  // Why there is no list ("Служба печати CUPS не запущена"); a list shown stays.
  void showPrintersRefusal(const QString& message);
  void showSigningLine(const QString& line);
  void showSigningButton(const CredentialUnlock::Button& button);
  // The refresh button waits while a health poll is under way.
  void setRefreshing(bool refreshing);
  void showUpdateRow(const UpdateRow& row);
  void showLoginItem(const LoginItemState& state);

  // WindowPresenter.
  void showWindow() override;
  void showAlert(const QString& title, const QString& message) override;
  QWidget* dialogParent() const override;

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
