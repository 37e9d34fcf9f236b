#pragma once
// The path element: a vector shape given by its commands, fitted into the element (path_fit.hpp),
// filled and stroked, antialiased.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QPainterPath>
#include <QString>

#include "ui/scene_painted_item.hpp"

namespace kiv::desktop::ui {

class VectorPath : public ScenePaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString commands MEMBER commands_ NOTIFY shape_changed)
  Q_PROPERTY(QColor fill MEMBER fill_ NOTIFY look_changed)
  Q_PROPERTY(QColor stroke MEMBER stroke_ NOTIFY look_changed)
  Q_PROPERTY(qreal stroke_width MEMBER stroke_width_ NOTIFY shape_changed)

 public:
  explicit VectorPath(QQuickItem* parent = nullptr);

  void paint(QPainter* painter) override;

 signals:
  void shape_changed();
  void look_changed();

 protected:
  void geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) override;

 private:
  void refit();

  QString commands_;
  QColor fill_ = Qt::transparent;
  QColor stroke_ = Qt::transparent;
  qreal stroke_width_ = 1;
  QPainterPath path_;
};

}  // namespace kiv::desktop::ui
