#pragma once
// An element the window paints itself with QPainter (antialiased), once per change of its content.
// Its texture follows the scale at which the element is drawn, so that the design scaled up to fit
// a large window is painted at that size and not enlarged afterwards.

#include <QtQml/qqmlregistration.h>

#include <QQuickPaintedItem>

namespace kiv::desktop::ui {

class ScenePaintedItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  explicit ScenePaintedItem(QQuickItem* parent = nullptr);

 protected:
  void geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  // The texture at the element's size times the scale it is drawn at.
  void follow_scale();
  // The same once the bindings that place the design have run.
  void follow_scale_later();

  QMetaObject::Connection width_changed_;
  QMetaObject::Connection height_changed_;
};

}  // namespace kiv::desktop::ui
