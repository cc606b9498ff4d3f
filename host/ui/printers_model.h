#pragma once

#include <QAbstractListModel>
#include <QList>

#include "host/agent/agent_documents.h"

namespace host {

// The printers table's rows: one per printer, in the agent's order.
class PrintersModel final : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  void setPrinters(const QList<Printer>& printers);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<Printer> printers_;
};

}  // namespace host
