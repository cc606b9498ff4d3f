/*
 * Serves the printers to a Qt view as one line of text per row; a new list resets the model, so
 * attached views read everything again.
 */
#include "host/printers_model.h"

#include "host/window_texts.h"

namespace host {

void PrintersModel::setPrinters(const QList<Printer>& printers) {
  beginResetModel();
  printers_ = printers;
  endResetModel();
}

int PrintersModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is itself a row, and rows of a flat list have no children.
  return parent.isValid() ? 0 : static_cast<int>(printers_.size());
}

QVariant PrintersModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= printers_.size()) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    return window_texts::printerRow(printers_.at(index.row()));
  }
  return {};
}

}  // namespace host
