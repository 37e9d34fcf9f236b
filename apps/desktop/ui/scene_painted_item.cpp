/*
 * Keeps a painted item's texture at the size the item covers in the scene. follow_scale() does the
 * work: directly when the item's own size changes, and through the event queue when the item
 * enters a window or that window is resized.
 */
#include "ui/scene_painted_item.hpp"

#include <QQuickWindow>
#include <cmath>

namespace kiv::desktop::ui {

ScenePaintedItem::ScenePaintedItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void ScenePaintedItem::geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) {
  QQuickPaintedItem::geometryChange(new_geometry, old_geometry);
  if (new_geometry.size() != old_geometry.size()) follow_scale();
}

void ScenePaintedItem::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  if (change != ItemSceneChange) return;
  // Otherwise resizes of the window the item has left would still reach it.
  disconnect(width_changed_);
  disconnect(height_changed_);
  if (value.window == nullptr) return;
  // A resize changes the scale of the whole design.
  width_changed_ = connect(value.window, &QWindow::widthChanged, this, &ScenePaintedItem::follow_scale_later);
  height_changed_ =
      connect(value.window, &QWindow::heightChanged, this, &ScenePaintedItem::follow_scale_later);
  follow_scale_later();
}

void ScenePaintedItem::follow_scale_later() {
  // Qt drops the queued call if the item is destroyed before it runs.
  QMetaObject::invokeMethod(this, &ScenePaintedItem::follow_scale, Qt::QueuedConnection);
}

void ScenePaintedItem::follow_scale() {
  if (width() <= 0 || height() <= 0) return;
  QPointF origin = mapToScene(QPointF(0, 0));
  // The scene length of one local x unit is the scale, whatever the position or rotation. At 1.5,
  // a 100 by 40 item gets a 150 by 60 texture.
  QPointF unit = mapToScene(QPointF(1, 0));
  double scale = std::hypot(unit.x() - origin.x(), unit.y() - origin.y());
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  QSize size(static_cast<int>(std::ceil(width() * scale)), static_cast<int>(std::ceil(height() * scale)));
  if (size != textureSize()) {
    setTextureSize(size);
    update();
  }
}

}  // namespace kiv::desktop::ui
