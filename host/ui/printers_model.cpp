#include "host/ui/printers_model.h"

#include <QTextDocument>

#include "host/ui/window_texts.h"

namespace host {

void PrintersModel::setPrinters(const QList<Printer>& printers) {
  beginResetModel();
  printers_ = printers;
  endResetModel();
}

int PrintersModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(printers_.size());
}

QVariant PrintersModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= printers_.size()) return {};
  if (role == Qt::DisplayRole) return window_texts::printerRow(printers_.at(index.row()));
  // Tool tips guess the format: a printer name with "<b>" (CUPS allows it) must not turn into
  // markup, so the text goes as rich text that shows it as it is.
  if (role == Qt::ToolTipRole) {
    return Qt::convertFromPlainText(window_texts::printerRow(printers_.at(index.row())),
                                    Qt::WhiteSpacePre);
  }
  return {};
}

}  // namespace host
