/*
 * Draws a fitted vector shape from a path that is computed ahead of painting. Changes to the
 * commands, the stroke width or the element's size rebuild the stored path through refit, while
 * colour changes only repaint it.
 */
#include "ui/vector_path.hpp"

#include <QPainter>
#include <QPen>

#include "ui/path_fit.hpp"

namespace kiv::desktop::ui {

VectorPath::VectorPath(QQuickItem* parent) : ScenePaintedItem(parent) {
  connect(this, &VectorPath::shape_changed, this, &VectorPath::refit);
  connect(this, &VectorPath::look_changed, this, &QQuickItem::update);
}

void VectorPath::geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) {
  ScenePaintedItem::geometryChange(new_geometry, old_geometry);
  // The fit depends on size alone, so moving the element keeps the path.
  if (new_geometry.size() != old_geometry.size()) refit();
}

void VectorPath::refit() {
  // Cleared before parsing, so commands that can't be read draw nothing instead of the previous
  // shape.
  path_.clear();
  // Must stay a named local: parse_path reads it through a view that doesn't own the bytes.
  QByteArray utf8 = commands_.toUtf8();
  if (auto parsed = parse_path(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())))) {
    for (const auto& c : fit_path(*parsed, width(), height(), stroke_width_)) {
      switch (c.kind) {
        case PathCommand::Kind::move:
          path_.moveTo(c.to.x, c.to.y);
          break;
        case PathCommand::Kind::line:
          path_.lineTo(c.to.x, c.to.y);
          break;
        case PathCommand::Kind::quad:
          path_.quadTo(c.control.x, c.control.y, c.to.x, c.to.y);
          break;
        case PathCommand::Kind::close:
          path_.closeSubpath();
          break;
      }
    }
  }
  update();
}

void VectorPath::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  if (fill_.alpha() > 0) painter->fillPath(path_, fill_);
  if (stroke_.alpha() > 0 && stroke_width_ > 0) painter->strokePath(path_, QPen(stroke_, stroke_width_));
}

}  // namespace kiv::desktop::ui
