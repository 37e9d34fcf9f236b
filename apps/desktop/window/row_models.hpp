#pragma once
// The list models the window's repeaters show: one row per entry, each row's `value` its entry.
// Every list the host hands over becomes a new model, so each repeater builds all its rows afresh.

#include <QAbstractListModel>
#include <QVariantList>
#include <QVariantMap>
#include <string>
#include <vector>

#include "desktop/window_port.hpp"

namespace kiv::desktop::window {

class RowListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit RowListModel(QVariantList values, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  QVariantList values_;
};

// A status row as its row sees it: `value.icon`, `value.name`, `value.pill`, `value.available`.
QVariantMap status_row_value(const StatusRow& row);
QVariantList line_values(const std::vector<std::string>& lines);
QVariantList status_row_values(const std::vector<StatusRow>& rows);

}  // namespace kiv::desktop::window
