/*
 * Converts path commands into a fitted QPainterPath when the commands, the stroke width or the
 * element's size change, and paints that stored path. Colours play no part in the fitting, so
 * changing them only asks for a repaint.
 */
#include "ui/vector_path.hpp"

#include <QPainter>
#include <QPen>

#include "ui/path_fit.hpp"

namespace kiv::desktop::ui {

VectorPath::VectorPath(QQuickItem* parent) : ScenePaintedItem(parent) {}

void VectorPath::set_commands(const QString& commands) {
  if (!assign(commands_, commands)) return;
  emit commands_changed();
  refit();
}

void VectorPath::set_fill(const QColor& fill) {
  if (!assign(fill_, fill)) return;
  emit fill_changed();
  update();
}

void VectorPath::set_stroke(const QColor& stroke) {
  if (!assign(stroke_, stroke)) return;
  emit stroke_changed();
  update();
}

void VectorPath::set_stroke_width(qreal width) {
  if (!assign(stroke_width_, width)) return;
  emit stroke_width_changed();
  // The stroke takes room from the fitted shape, so a new width moves the coordinates too.
  refit();
}

void VectorPath::geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) {
  ScenePaintedItem::geometryChange(new_geometry, old_geometry);
  if (new_geometry.size() != old_geometry.size()) refit();
}

void VectorPath::refit() {
  QPainterPath path;
  QString text;
  QByteArray utf8 = commands_.toUtf8();
  // The view points into utf8, which must outlive the call. Commands that do not parse leave path
  // and text empty, which clears the element instead of keeping the previous shape.
  if (auto parsed = parse_path(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())))) {
    auto fitted = fit_path(*parsed, width(), height(), stroke_width_);
    for (const auto& c : fitted) {
      switch (c.kind) {
        case PathCommand::Kind::move:
          path.moveTo(c.to.x, c.to.y);
          break;
        case PathCommand::Kind::line:
          path.lineTo(c.to.x, c.to.y);
          break;
        case PathCommand::Kind::quad:
          path.quadTo(c.control.x, c.control.y, c.to.x, c.to.y);
          break;
        case PathCommand::Kind::close:
          path.closeSubpath();
          break;
      }
    }
    text = QString::fromStdString(path_text(fitted));
  }
  // Stored before the signal, so that if a handler sets new commands, the nested refit() is not
  // overwritten by this older path.
  path_ = path;
  if (text != fitted_text_) {
    fitted_text_ = text;
    emit fitted_changed();
  }
  update();
}

void VectorPath::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  if (fill_.alpha() > 0) painter->fillPath(path_, fill_);
  // A QPen of width 0 would still draw a one-pixel line, hence the check.
  if (stroke_.alpha() > 0 && stroke_width_ > 0) painter->strokePath(path_, QPen(stroke_, stroke_width_));
}

}  // namespace kiv::desktop::ui
