#pragma once
// A rounded rectangle filled with a gradient, with a border inside its edge: a linear gradient at
// an angle with its true geometry (the gradient line through the centre, long enough that the
// corners take the first and last stops), or a circular radial gradient centred on the element.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QGradientStops>
#include <QVariantList>

#include "ui/scene_painted_item.hpp"

namespace kiv::desktop::ui {

class GradientBox : public ScenePaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(qreal radius READ radius WRITE set_radius NOTIFY look_changed)
  Q_PROPERTY(qreal border_width READ border_width WRITE set_border_width NOTIFY look_changed)
  Q_PROPERTY(QColor border_color READ border_color WRITE set_border_color NOTIFY look_changed)
  // Degrees, 0 pointing up and growing clockwise; ignored when radial.
  Q_PROPERTY(qreal angle READ angle WRITE set_angle NOTIFY look_changed)
  Q_PROPERTY(bool radial READ radial WRITE set_radial NOTIFY look_changed)
  // Pairs of position (0 to 1) and colour: [[0, "#0B1A0D"], [0.55, "#050D07"], ...].
  Q_PROPERTY(QVariantList stops READ stops WRITE set_stops NOTIFY look_changed)

 public:
  explicit GradientBox(QQuickItem* parent = nullptr);

  qreal radius() const { return radius_; }
  void set_radius(qreal radius) {
    if (assign(radius_, radius)) changed();
  }
  qreal border_width() const { return border_width_; }
  void set_border_width(qreal width) {
    if (assign(border_width_, width)) changed();
  }
  QColor border_color() const { return border_color_; }
  void set_border_color(const QColor& color) {
    if (assign(border_color_, color)) changed();
  }
  qreal angle() const { return angle_; }
  void set_angle(qreal angle) {
    if (assign(angle_, angle)) changed();
  }
  bool radial() const { return radial_; }
  void set_radial(bool radial) {
    if (assign(radial_, radial)) changed();
  }
  QVariantList stops() const { return stops_; }
  void set_stops(const QVariantList& stops);

  void paint(QPainter* painter) override;

  // The end points of the linear gradient at `angle` over a box of `width` by `height`.
  static std::pair<QPointF, QPointF> linear_ends(qreal angle, qreal width, qreal height);

 signals:
  void look_changed();

 private:
  void changed();

  qreal radius_ = 0;
  qreal border_width_ = 0;
  QColor border_color_ = Qt::transparent;
  qreal angle_ = 135;
  bool radial_ = false;
  QVariantList stops_;
  QGradientStops gradient_stops_;
};

}  // namespace kiv::desktop::ui
