#pragma once
// The dashboard's real window, offscreen, at 1440 by 900 (so design pixels are window pixels), its
// tickers and animations on a clock of the test's own.

#include <gtest/gtest.h>

#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>
#include <memory>

#include "manual_clock.hpp"
#include "window/qt_window.hpp"

namespace kiv::desktop::test {

// The process's application on the offscreen platform, made once.
void start_offscreen_gui();

class WindowTest : public ::testing::Test {
 protected:
  WindowTest();
  ~WindowTest() override;

  QVariant get(const char* property) const { return root->property(property); }
  void set(const char* property, const QVariant& value) { root->setProperty(property, value); }
  // The element, ticker or component instance of that objectName (the first in the tree, or the
  // first below `under`).
  QObject* find(const char* name, QObject* under = nullptr) const;
  QQuickItem* item(const char* name) const;
  bool running(const char* ticker) const;
  void advance(std::int64_t ms) { clock.advance_by(ms); }
  void hover(QPointF at);
  void click(QPointF at);
  void low_motion(bool on) { window->set_low_motion_enabled(on); }

  ManualClock clock;
  std::unique_ptr<window::QtWindow> window;
  QQuickWindow* root = nullptr;
};

}  // namespace kiv::desktop::test
