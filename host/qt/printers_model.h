#pragma once

#include <QAbstractListModel>
#include <QStringList>

namespace host {

// The printers table's rows: one per printer, in the agent's order, as the core wrote them.
class PrintersModel final : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  void setRows(const QStringList& rows);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QStringList rows_;
};

}  // namespace host
