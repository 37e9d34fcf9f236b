/*
 * Builds the offscreen window that each test starts with and gives tests ways to look into it and
 * to act on it. The application is started once per process, while the constructor makes a new
 * window, shows it and puts its animations on the manual clock. Lookups walk the object tree and
 * the visual tree by objectName; mouse actions process pending events before returning, so their
 * effects can be checked at once.
 */
#include "window_fixture.hpp"

#include <QCoreApplication>
#include <QTest>
#include <cstdlib>

#include "window/gui_app.hpp"

namespace kiv::desktop::test {

void start_offscreen_gui() {
  // Static because Qt keeps referring to argc and argv for as long as the application exists.
  static int argc = 1;
  static char name[] = "kiv-desktop-window-tests";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() != nullptr) return;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto up = window::start_gui(argc, argv);
  ASSERT_TRUE(up) << up.error().joined();
}

WindowTest::WindowTest() {
  start_offscreen_gui();
  auto made = window::QtWindow::create();
  if (!made) {
    ADD_FAILURE() << made.error().joined();
    return;
  }
  window = std::move(*made);
  root = window->quick_window();
  root->resize(1440, 900);
  root->show();
  clock.drive_animations();
  root->requestActivate();
  QCoreApplication::processEvents();
}

WindowTest::~WindowTest() {
  // The window goes first, then the deletions it deferred are carried out here, as no event loop
  // runs between tests to do it.
  window.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {

// Repeaters' rows are the items' children but not their objects' children.
QObject* find_below(QObject* at, const QString& name) {
  if (at->objectName() == name) return at;
  for (QObject* child : at->children()) {
    if (QObject* found = find_below(child, name)) return found;
  }
  if (auto* item = qobject_cast<QQuickItem*>(at)) {
    for (QQuickItem* child : item->childItems()) {
      // Items whose object parent is this one were searched in the loop above.
      if (child->parent() == at) continue;  // already seen
      if (QObject* found = find_below(child, name)) return found;
    }
  }
  return nullptr;
}

}  // namespace

QObject* WindowTest::find(const char* name, QObject* under) const {
  QObject* found = find_below(under != nullptr ? under : root, QString::fromUtf8(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

QQuickItem* WindowTest::item(const char* name) const {
  return qobject_cast<QQuickItem*>(find(name));
}

bool WindowTest::running(const char* ticker) const {
  QObject* t = find(ticker);
  return t != nullptr && t->property("running").toBool();
}

void WindowTest::hover(QPointF at) {
  QTest::mouseMove(root, at.toPoint());
  QCoreApplication::processEvents();
}

void WindowTest::click(QPointF at) {
  QTest::mouseClick(root, Qt::LeftButton, Qt::NoModifier, at.toPoint());
  QCoreApplication::processEvents();
}

}  // namespace kiv::desktop::test
