/*
 * Keeps one style object per QML engine, found again through a dynamic property on that engine,
 * and signals only real changes of its flag.
 */
#include "ui/dashboard_style.hpp"

#include <QQmlEngine>

namespace kiv::desktop::ui {

namespace {
constexpr char kInstance[] = "kiv_dashboard_style";
}  // namespace

void DashboardStyle::set_low_motion_enabled(bool value) {
  if (value == low_motion_enabled_) return;
  low_motion_enabled_ = value;
  emit low_motion_enabled_changed();
}

DashboardStyle* DashboardStyle::create(QQmlEngine* engine, QJSEngine*) {
  auto* style = engine->property(kInstance).value<DashboardStyle*>();
  if (style == nullptr) {
    // The engine owns it and deletes it with itself.
    style = new DashboardStyle(engine);
    // Keeps the QML engine from claiming the object for its garbage collector, which would compete
    // with the parent.
    QQmlEngine::setObjectOwnership(style, QQmlEngine::CppOwnership);
    engine->setProperty(kInstance, QVariant::fromValue(style));
  }
  return style;
}

}  // namespace kiv::desktop::ui
