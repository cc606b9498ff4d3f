#pragma once

#include <functional>
#include <string>
#include <vector>

// What the core shows, through the shell's window, tray and dialogs. Every text arrives made
// (texts.h); the shell only lays it out, always as plain text, never as markup. Calls come on the
// main thread; a shell that shows nothing of a kind yet (no window built) ignores it.
namespace host::core {

// The status colours; the tray icon and the status dot follow them.
enum class Tint { checking, green, orange, red };

// The agent's state as the window's card and the tray show it.
struct StatusView {
  bool ready = false;
  Tint tint = Tint::checking;
  std::string title;
  std::string details;

  bool operator==(const StatusView&) const = default;
};

struct ButtonView {
  std::string title;
  bool enabled = true;

  bool operator==(const ButtonView&) const = default;
};

// The update row: the label in one of its colours, and the button.
struct UpdateRowView {
  enum class Tint { secondary, orange, green, red };
  std::string text;
  Tint tint = Tint::secondary;
  ButtonView button;

  bool operator==(const UpdateRowView&) const = default;
};

// The login-item check box.
struct LoginItemView {
  bool supported = true;  // false: shown off and disabled, with `toolTip`
  bool enabled = false;
  std::string toolTip;

  bool operator==(const LoginItemView&) const = default;
};

// A question with two answers (the pairing confirmation): the first button is the default one.
struct Confirmation {
  std::string title;
  std::string question;
  std::string details;  // lines joined by line feeds
  std::string confirmButton;
  std::string cancelButton;
};

class Presenter {
 public:
  virtual ~Presenter() = default;

  virtual void showStatus(const StatusView& status) = 0;
  // The refresh button waits while a health poll is under way.
  virtual void showRefreshing(bool refreshing) = 0;
  // The printers table's rows; when there are none, `emptyText` instead.
  virtual void showPrinters(const std::vector<std::string>& rows, const std::string& emptyText) = 0;
  // Why there is no list (the agent's own words); the rows shown stay.
  virtual void showPrintersNote(const std::string& text) = 0;
  virtual void showSigningLine(const std::string& line) = 0;
  virtual void showSigningButton(const ButtonView& button) = 0;
  virtual void showUpdateRow(const UpdateRowView& row) = 0;
  virtual void showLoginItem(const LoginItemView& item) = 0;
  // Shows the window, raised and active.
  virtual void showWindow() = 0;
  // The one information alert, with one button. `closed` runs once it is closed, possibly
  // before this returns (a modal alert).
  virtual void alert(const std::string& title, const std::string& message,
                     std::function<void()> closed) = 0;
  // A question on the window (a sheet where the desktop has them); the event loop goes on while
  // it is open. `answered` runs once, with true for the confirm button.
  virtual void confirm(const Confirmation& question, std::function<void(bool)> answered) = 0;
};

}  // namespace host::core
