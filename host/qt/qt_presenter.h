#pragma once

#include <QObject>

#include "host/core/presenter.h"

namespace host {

class StatusWindow;
class TrayMenu;

// The core's presenter in the Qt shell: the status window, the tray, and Qt's message boxes.
// Every text is shown as it is, never as markup.
class QtPresenter final : public QObject, public core::Presenter {
 public:
  QtPresenter(StatusWindow& window, TrayMenu& tray, QObject* parent = nullptr);

  void showStatus(const core::StatusView& status) override;
  void showRefreshing(bool refreshing) override;
  void showPrinters(const std::vector<std::string>& rows, const std::string& emptyText) override;
  void showPrintersNote(const std::string& note) override;
  void showSigningLine(const std::string& line) override;
  void showSigningButton(const core::ButtonView& button) override;
  void showUpdateRow(const core::UpdateRowView& row) override;
  void showLoginItem(const core::LoginItemView& item) override;
  void showWindow() override;
  // Modal: `closed` runs before this returns.
  void alert(const std::string& title, const std::string& message,
             std::function<void()> closed) override;
  // A sheet on the window; the event loop goes on while it is open.
  void confirm(const core::Confirmation& question, std::function<void(bool)> answered) override;

 private:
  StatusWindow& window_;
  TrayMenu& tray_;
};

}  // namespace host
