/*
 * Paints a rounded box in two layers: a filled shape in the border colour, then a smaller one on
 * top filled with the gradient. Each property change raises look_changed, which schedules a
 * repaint; paint then rebuilds the geometry and the stops from the current properties, so nothing
 * is cached between paints.
 */
#include "ui/gradient_box.hpp"

#include <QGradientStops>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace kiv::desktop::ui {

namespace {

// The end points of the linear gradient at `angle` over a box of `width` by `height`.
std::pair<QPointF, QPointF> linear_ends(qreal angle, qreal width, qreal height) {
  double a = angle * std::numbers::pi / 180;
  // Item coordinates grow downwards, so the cosine is negated to make 0 degrees point up. At 90
  // degrees a 200 by 100 box gives a half length of 100 and a line from (0, 50) to (200, 50).
  double dx = std::sin(a);
  double dy = -std::cos(a);
  double half = (std::abs(width * dx) + std::abs(height * dy)) / 2;
  QPointF centre(width / 2, height / 2);
  return {centre - QPointF(dx * half, dy * half), centre + QPointF(dx * half, dy * half)};
}

QGradientStops gradient_stops(const QVariantList& stops) {
  QGradientStops out;
  for (const auto& stop : stops) {
    QVariantList pair = stop.toList();
    // Entries that are not a pair are dropped; the rest still form the gradient.
    if (pair.size() != 2) continue;
    QColor colour = pair[1].value<QColor>();
    if (!colour.isValid()) colour = QColor::fromString(pair[1].toString());
    out.append({std::clamp(pair[0].toDouble(), 0.0, 1.0), colour});
  }
  return out;
}

}  // namespace

GradientBox::GradientBox(QQuickItem* parent) : ScenePaintedItem(parent) {
  connect(this, &GradientBox::look_changed, this, &QQuickItem::update);
}

void GradientBox::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  QRectF outer(0, 0, width(), height());
  // At most half the shorter side: 80 on a 200 by 100 box becomes 50.
  double radius = std::clamp(radius_, 0.0, std::min(width(), height()) / 2);
  // The border is a filled shape, not a stroked line, so its colour also shows through translucent
  // stops.
  if (border_width_ > 0 && border_color_.alpha() > 0) {
    painter->setBrush(border_color_);
    painter->drawRoundedRect(outer, radius, radius);
  }
  double inset = std::max(0.0, border_width_);
  QRectF inner = outer.adjusted(inset, inset, -inset, -inset);
  QGradientStops stops = gradient_stops(stops_);
  if (inner.width() <= 0 || inner.height() <= 0 || stops.isEmpty()) return;
  // Shrinking the radius by the inset keeps the border equally wide round the corners: 12 with a
  // border of 2 gives 10.
  double inner_radius = std::max(0.0, radius - inset);
  // The gradient spans the whole element, border included.
  auto [from, to] = linear_ends(angle_, width(), height());
  QLinearGradient linear(from, to);
  QRadialGradient radial(outer.center(), std::min(width(), height()) / 2);
  QGradient& gradient = radial_ ? static_cast<QGradient&>(radial) : linear;
  gradient.setStops(stops);
  painter->setBrush(gradient);
  painter->drawRoundedRect(inner, inner_radius, inner_radius);
}

}  // namespace kiv::desktop::ui
