#pragma once

#include <QString>

namespace host {

// The update row of the window as the update controller keeps it: the label in one of its
// colours and the button.
struct UpdateRow {
  // The colour's name is also the label's "tint" property: "secondary", "orange", "green", "red".
  enum class Tint { secondary, orange, green, red };

  QString text = QStringLiteral("Проверяем наличие обновления…");
  Tint tint = Tint::secondary;
  QString buttonTitle = QStringLiteral("Проверить обновления");
  bool buttonEnabled = true;

  bool operator==(const UpdateRow&) const = default;
};

}  // namespace host
