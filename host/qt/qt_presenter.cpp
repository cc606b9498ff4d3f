/*
 * Passes what the core wants shown to the status window and the tray, turning its UTF-8 strings
 * into QString where the widgets need them, and asks the user through message boxes. The two kinds
 * of box differ in control flow: alert() holds its caller until the box is closed, while confirm()
 * returns at once and answers later through its callback.
 */
#include "host/qt/qt_presenter.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "host/core/texts.h"
#include "host/qt/plain_message_box.h"
#include "host/qt/status_window.h"
#include "host/qt/tray_menu.h"

namespace host {
namespace {

QString text(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

}  // namespace

QtPresenter::QtPresenter(StatusWindow& window, TrayMenu& tray, QObject* parent)
    : QObject(parent), window_(window), tray_(tray) {}

void QtPresenter::showStatus(const core::StatusView& status) {
  window_.showStatus(status);
  tray_.showStatus(status);
}

void QtPresenter::showRefreshing(bool refreshing) {
  window_.setRefreshing(refreshing);
}

void QtPresenter::showPrinters(const std::vector<std::string>& rows, const std::string& emptyText) {
  QStringList shown;
  for (const std::string& row : rows) shown << text(row);
  window_.showPrinters(shown, text(emptyText));
}

void QtPresenter::showPrintersNote(const std::string& note) {
  window_.showPrintersNote(text(note));
}

void QtPresenter::showSigningLine(const std::string& line) {
  window_.showSigningLine(text(line));
}

void QtPresenter::showSigningButton(const core::ButtonView& button) {
  window_.showSigningButton(button);
}

void QtPresenter::showUpdateRow(const core::UpdateRowView& row) {
  window_.showUpdateRow(row);
}

void QtPresenter::showLoginItem(const core::LoginItemView& item) {
  window_.showLoginItem(item);
}

void QtPresenter::showWindow() {
  window_.showWindow();
}

void QtPresenter::alert(const std::string& title, const std::string& message,
                        std::function<void()> closed) {
  // The alert's title becomes the main text of the box; the window title is the product name.
  QMessageBox box(QMessageBox::Information, QString::fromUtf8(core::texts::kProductName),
                  text(title), QMessageBox::NoButton, window_.dialogParent());
  box.setInformativeText(text(message));
  showTextsPlain(box);
  box.addButton(QString::fromUtf8(core::texts::kAlertButton), QMessageBox::AcceptRole);
  box.exec();
  // An empty `closed` is allowed here, while confirm() calls `answered` without a check.
  if (closed) closed();
}

void QtPresenter::confirm(const core::Confirmation& question, std::function<void(bool)> answered) {
  QWidget* parent = window_.dialogParent();
  // On the heap, because the box must live on after this method returns.
  auto* box = new QMessageBox(QMessageBox::Question, text(question.title), text(question.question),
                              QMessageBox::NoButton, parent);
  box->setObjectName(QStringLiteral("pairingConfirmation"));
  box->setInformativeText(text(question.details));
  showTextsPlain(*box);
  QPushButton* confirm = box->addButton(text(question.confirmButton), QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(text(question.cancelButton), QMessageBox::RejectRole);
  box->setDefaultButton(confirm);
  // Escape or closing the box counts as a click on cancel, so the answer is false; Enter takes the
  // default button and confirms.
  box->setEscapeButton(cancel);
  // A sheet on the status window; the event loop keeps running, so polls and links go on.
  box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  connect(box, &QMessageBox::finished, this, [box, confirm, answered = std::move(answered)] {
    const bool confirmed = box->clickedButton() == confirm;
    // The box is still emitting finished() here, so it is deleted only once control is back in the
    // event loop.
    box->deleteLater();
    answered(confirmed);
  });
  box->open();
}

}  // namespace host
