#pragma once
// The window's style object, one per engine and shared by every component and row: while
// low_motion_enabled is true nothing that the window's tickers drive moves. Only the host writes it.

#include <QtQml/qqmlregistration.h>

#include <QObject>

class QQmlEngine;
class QJSEngine;

namespace kiv::desktop::ui {

class DashboardStyle : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool low_motion_enabled READ low_motion_enabled WRITE set_low_motion_enabled NOTIFY
                 low_motion_enabled_changed)

 public:
  bool low_motion_enabled() const { return low_motion_enabled_; }
  void set_low_motion_enabled(bool value);

  // The engine's instance, made on first use (also by the description).
  static DashboardStyle* create(QQmlEngine* engine, QJSEngine* script_engine);

 signals:
  void low_motion_enabled_changed();

 private:
  // Only through create: the description and the window must share the engine's instance.
  explicit DashboardStyle(QObject* parent) : QObject(parent) {}

  bool low_motion_enabled_ = false;
};

}  // namespace kiv::desktop::ui
