/*
 * Turns the host's lines and status rows into QVariant lists and serves them to QML through a flat
 * model whose contents are fixed at construction, so it never signals a change.
 */
#include "window/row_models.hpp"

namespace kiv::desktop::window {

namespace {

// The driven test program reads rows by the same number, Qt::UserRole + 1, so the two must change
// together.
constexpr int kValueRole = Qt::UserRole + 1;

}  // namespace

RowListModel::RowListModel(QVariantList values, QObject* parent)
    : QAbstractListModel(parent), values_(std::move(values)) {}

int RowListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent asks for the children of a row, and rows of a flat list have none.
  return parent.isValid() ? 0 : static_cast<int>(values_.size());
}

QVariant RowListModel::data(const QModelIndex& index, int role) const {
  // Another role or a row past the end yields an invalid QVariant.
  if (role != kValueRole || !index.isValid() || index.row() >= values_.size()) return {};
  return values_[index.row()];
}

QHash<int, QByteArray> RowListModel::roleNames() const {
  return {{kValueRole, "value"}};
}

QVariantMap status_row_value(const StatusRow& row) {
  return {{"icon", QString::fromStdString(row.icon)},
          {"name", QString::fromStdString(row.name)},
          {"pill", QString::fromStdString(row.pill)},
          {"available", row.available}};
}

QVariantList line_values(const std::vector<std::string>& lines) {
  QVariantList out;
  out.reserve(static_cast<qsizetype>(lines.size()));
  for (const auto& line : lines) out.push_back(QString::fromStdString(line));
  return out;
}

QVariantList status_row_values(const std::vector<StatusRow>& rows) {
  QVariantList out;
  out.reserve(static_cast<qsizetype>(rows.size()));
  for (const auto& row : rows) out.push_back(status_row_value(row));
  return out;
}

}  // namespace kiv::desktop::window
