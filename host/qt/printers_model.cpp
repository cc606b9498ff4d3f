#include "host/qt/printers_model.h"

#include <QTextDocument>

namespace host {

void PrintersModel::setRows(const QStringList& rows) {
  beginResetModel();
  rows_ = rows;
  endResetModel();
}

int PrintersModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant PrintersModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  if (role == Qt::DisplayRole) return rows_.at(index.row());
  // Tool tips guess the format: a printer name with "<b>" (CUPS allows it) must not turn into
  // markup, so the text goes as rich text that shows it as it is.
  if (role == Qt::ToolTipRole)
    return Qt::convertFromPlainText(rows_.at(index.row()), Qt::WhiteSpacePre);
  return {};
}

}  // namespace host
