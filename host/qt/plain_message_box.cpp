#include "host/qt/plain_message_box.h"

#include <QLabel>
#include <QMessageBox>

namespace host {

void showTextsPlain(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  // QMessageBox leaves its informative label to guess the format, and lets it open links.
  for (QLabel* label : box.findChildren<QLabel*>()) {
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
  }
}

}  // namespace host
