#pragma once
// A rounded rectangle filled with a gradient, with a border inside its edge: a linear gradient at
// an angle with its true geometry (the gradient line through the centre, long enough that the
// corners take the first and last stops), or a circular radial gradient centred on the element.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QVariantList>

#include "ui/scene_painted_item.hpp"

namespace kiv::desktop::ui {

class GradientBox : public ScenePaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(qreal radius MEMBER radius_ NOTIFY look_changed)
  Q_PROPERTY(qreal border_width MEMBER border_width_ NOTIFY look_changed)
  Q_PROPERTY(QColor border_color MEMBER border_color_ NOTIFY look_changed)
  // Degrees, 0 pointing up and growing clockwise; ignored when radial.
  Q_PROPERTY(qreal angle MEMBER angle_ NOTIFY look_changed)
  Q_PROPERTY(bool radial MEMBER radial_ NOTIFY look_changed)
  // Pairs of position (0 to 1) and colour: [[0, "#0B1A0D"], [0.55, "#050D07"], ...].
  Q_PROPERTY(QVariantList stops MEMBER stops_ NOTIFY look_changed)

 public:
  explicit GradientBox(QQuickItem* parent = nullptr);

  void paint(QPainter* painter) override;

 signals:
  void look_changed();

 private:
  qreal radius_ = 0;
  qreal border_width_ = 0;
  QColor border_color_ = Qt::transparent;
  qreal angle_ = 135;
  bool radial_ = false;
  QVariantList stops_;
};

}  // namespace kiv::desktop::ui
