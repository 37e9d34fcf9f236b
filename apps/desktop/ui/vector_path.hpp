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
  Q_PROPERTY(QString commands READ commands WRITE set_commands NOTIFY commands_changed)
  Q_PROPERTY(QColor fill READ fill WRITE set_fill NOTIFY fill_changed)
  Q_PROPERTY(QColor stroke READ stroke WRITE set_stroke NOTIFY stroke_changed)
  Q_PROPERTY(qreal stroke_width READ stroke_width WRITE set_stroke_width NOTIFY stroke_width_changed)
  // The drawn path after fitting, as SVG path text ("" when the commands do not parse).
  Q_PROPERTY(QString fitted READ fitted NOTIFY fitted_changed)

 public:
  explicit VectorPath(QQuickItem* parent = nullptr);

  QString commands() const { return commands_; }
  void set_commands(const QString& commands);
  QColor fill() const { return fill_; }
  void set_fill(const QColor& fill);
  QColor stroke() const { return stroke_; }
  void set_stroke(const QColor& stroke);
  qreal stroke_width() const { return stroke_width_; }
  void set_stroke_width(qreal width);
  QString fitted() const { return fitted_text_; }

  void paint(QPainter* painter) override;

 signals:
  void commands_changed();
  void fill_changed();
  void stroke_changed();
  void stroke_width_changed();
  void fitted_changed();

 protected:
  void geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) override;

 private:
  void refit();

  QString commands_;
  QColor fill_ = Qt::transparent;
  QColor stroke_ = Qt::transparent;
  qreal stroke_width_ = 1;
  QPainterPath path_;
  QString fitted_text_;
};

}  // namespace kiv::desktop::ui
