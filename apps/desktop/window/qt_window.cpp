/*
 * Shows the dashboard as a Qt Quick window behind the host's port. The host's setters write
 * properties of the QML root by name, and lists become fresh models that replace the previous
 * ones. User input travels the other way: the root's signals reach relay objects, which call the
 * installed handlers. Other threads hand closures to a shared queue, which turns them into Qt
 * events run on the UI thread between create() and the end of show_and_run(). The application must
 * exist before create(), which the factory sees to by calling start_gui() first.
 */
#include "window/qt_window.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStringList>
#include <mutex>

#include "ui/dashboard_style.hpp"
#include "window/gui_app.hpp"
#include "window/row_models.hpp"

// The module's type registration; referenced so that the linker keeps it.
void qml_register_types_kiv_ui();

namespace kiv::desktop::window {

namespace {

const QUrl kDashboardUrl(QStringLiteral("qrc:/qt/qml/kiv/ui/DashboardWindow.qml"));

std::string joined(const QList<QQmlError>& errors) {
  QStringList lines;
  for (const auto& e : errors) lines.append(e.toString());
  return lines.join("; ").toStdString();
}

class ClosureEvent : public QEvent {
 public:
  // The id is registered once, at first use. That may happen in a posting thread, and a
  // function-local static is initialized safely even when two threads arrive together.
  static QEvent::Type type() {
    static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
  }
  explicit ClosureEvent(std::function<void(WindowPort&)> closure)
      : QEvent(type()), closure(std::move(closure)) {}
  std::function<void(WindowPort&)> closure;
};

}  // namespace

// Posts from any thread: each closure becomes an event of a receiver on the UI thread, so closures
// run there in posting order, and only while the window exists and its loop has not ended.
struct PostQueue : WindowHandle {
  class Receiver : public QObject {
   public:
    explicit Receiver(PostQueue& queue) : queue_(queue) {}
    bool event(QEvent* e) override {
      if (e->type() != ClosureEvent::type()) return QObject::event(e);
      // live() has released the mutex by the time the closure runs, so a closure may itself post
      // without deadlocking.
      if (QtWindow* w = queue_.live()) static_cast<ClosureEvent*>(e)->closure(*w);
      return true;
    }

   private:
    PostQueue& queue_;
  };

  // The check and the posting share one lock, so end() and release() cannot slip between them and
  // the receiver still exists when the event is posted. Qt owns the event from then on. A closure
  // that comes too late is dropped without notice.
  void post(std::function<void(WindowPort&)> closure) override {
    std::lock_guard lock(mutex);
    if (window == nullptr || ended) return;
    QCoreApplication::postEvent(receiver.get(), new ClosureEvent(std::move(closure)));
  }
  QtWindow* live() {
    std::lock_guard lock(mutex);
    return ended ? nullptr : window;
  }
  // The flag goes up first: nothing can be queued after it, so the removal catches all that
  // remains. The removal runs outside the lock because destroying a closure may run destructors
  // that post again.
  void end() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    QCoreApplication::removePostedEvents(receiver.get(), ClosureEvent::type());
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      window = nullptr;
      ended = true;
    }
    receiver.reset();  // drops what is still queued for it
  }

  std::mutex mutex;
  // Guarded by the mutex and not owned; null once the window is being destroyed, though handles
  // may still be held elsewhere.
  QtWindow* window = nullptr;
  bool ended = false;
  // Its events are delivered in the thread that constructed it, which is the one that built the
  // window.
  std::unique_ptr<Receiver> receiver;
};

void CallbackBridge::page_selected(const QString& page) {
  if (page_selected_handler) page_selected_handler(page.toStdString());
}
void CallbackBridge::message_submitted(const QString& text) {
  if (message_submitted_handler) message_submitted_handler(text.toStdString());
}
void CallbackBridge::conversation_selected(int index) {
  if (conversation_selected_handler) conversation_selected_handler(index);
}

QtWindow::QtWindow() : posts_(std::make_shared<PostQueue>()) {
  posts_->window = this;
  posts_->receiver = std::make_unique<PostQueue::Receiver>(*posts_);
}

// The order matters. Closures are cut off first, then the root goes while its models and its
// engine still exist, and the models follow. A model already deleted elsewhere reads as null here,
// and deleting null does nothing.
QtWindow::~QtWindow() {
  posts_->release();
  delete root_;
  for (auto& [name, model] : models_) delete model.data();
}

core::Result<std::unique_ptr<QtWindow>> QtWindow::create() {
  volatile auto registration = &qml_register_types_kiv_ui;
  (void)registration;

  std::unique_ptr<QtWindow> w(new QtWindow());
  w->engine_ = std::make_unique<QQmlEngine>();
  w->engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(w->engine_.get(), kDashboardUrl);
  if (component.isError())
    return core::fail("could not load the dashboard's description: {}", joined(component.errors()));
  QObject* made = component.create();
  if (made == nullptr) return core::fail("could not build the dashboard: {}", joined(component.errors()));
  w->root_ = qobject_cast<QQuickWindow*>(made);
  // The cast gives null for a root of another type, which nothing owns yet, so it is deleted here.
  if (w->root_ == nullptr) {
    delete made;
    return core::fail("the dashboard's description is not a window");
  }
  w->style_ = ui::DashboardStyle::create(w->engine_.get(), nullptr);

  QQuickWindow* root = w->root_;
  CallbackBridge* bridge = &w->bridge_;
  // These signals are not members of QQuickWindow, so they are matched by their text at run time;
  // a changed name or parameter type still compiles but leaves the signal unconnected.
  QObject::connect(root, SIGNAL(page_selected(QString)), bridge, SLOT(page_selected(QString)));
  QObject::connect(root, SIGNAL(message_submitted(QString)), bridge, SLOT(message_submitted(QString)));
  QObject::connect(root, SIGNAL(conversation_selected(int)), bridge, SLOT(conversation_selected(int)));
  // The enumerator's value is the relay's index, here and in install_button(), so the buttons must
  // be numbered from 0 to kButtons - 1.
  for (std::size_t i = 0; i < kButtons; ++i) {
    // The form SIGNAL() gives: "2", the signal's name, its parameters.
    const std::string signal = "2" + std::string(name_of(static_cast<Button>(i))) + "()";
    QObject::connect(root, signal.c_str(), &w->buttons_[i], SLOT(pressed()));
  }
  // A renderer that cannot start ends the loop with its message instead of Qt's abort.
  QtWindow* self = w.get();
  QObject::connect(root, &QQuickWindow::sceneGraphError, root,
                   [self](QQuickWindow::SceneGraphError, const QString& message) {
                     self->graphics_error_ = message;
                     QCoreApplication::exit(1);
                   });

  // Creates the native window while it is still hidden, so that a failure comes back from create()
  // and not from a later show.
  root->create();
  if (root->handle() == nullptr) return core::fail("could not create the native window");
  return w;
}

void QtWindow::set_property(std::string_view name, const QVariant& value) {
  // The write stays outside Q_ASSERT, whose expression is not evaluated in release builds. The
  // result is false when the root declares no such property or cannot convert the value.
  bool written = root_->setProperty(std::string(name).c_str(), value);
  Q_ASSERT(written);
  (void)written;
}

void QtWindow::set_model(std::string_view name, QObject* model) {
  // Without this the QML engine could garbage-collect a parentless model that this class still
  // tracks.
  QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
  set_property(name, QVariant::fromValue(model));
  auto& kept = models_[std::string(name)];
  // The repeater holds the new model now; the old one goes once this event is done.
  if (kept) kept->deleteLater();
  kept = model;
}

void QtWindow::set_text(TextProperty property, std::string value) {
  set_property(name_of(property), QString::fromStdString(value));
}

void QtWindow::set_flag(FlagProperty property, bool value) {
  set_property(name_of(property), value);
}

void QtWindow::set_level(LevelProperty property, float value) {
  set_property(name_of(property), static_cast<double>(value));
}

void QtWindow::set_selected_conversation_index(std::int32_t index) {
  set_property("selected_conversation_index", static_cast<int>(index));
}

void QtWindow::set_lines(LinesProperty property, std::vector<std::string> rows) {
  set_model(name_of(property), new RowListModel(line_values(rows)));
}

void QtWindow::set_rows(RowsProperty property, std::vector<StatusRow> rows) {
  set_model(name_of(property), new RowListModel(status_row_values(rows)));
}

void QtWindow::set_low_motion_enabled(bool value) {
  style_->set_low_motion_enabled(value);
}

void QtWindow::install_page_selected(std::function<void(std::string)> handler) {
  bridge_.page_selected_handler = std::move(handler);
}
void QtWindow::install_message_submitted(std::function<void(std::string)> handler) {
  bridge_.message_submitted_handler = std::move(handler);
}
void QtWindow::install_conversation_selected(std::function<void(std::int32_t)> handler) {
  bridge_.conversation_selected_handler = std::move(handler);
}
void QtWindow::install_button(Button button, std::function<void()> handler) {
  buttons_.at(static_cast<std::size_t>(button)).handler = std::move(handler);
}

void QtWindow::set_physical_size(std::uint32_t width, std::uint32_t height) {
  // The window's size is in logical pixels: the physical size divided by the pixel ratio.
  qreal ratio = root_->devicePixelRatio();
  // At a ratio of 1.25, 1800 by 1125 physical pixels become 1440 by 900 logical ones. Rounding can
  // shift the result slightly: 1001 at a ratio of 2 gives 501, which is 1002 physical pixels.
  root_->resize(qRound(width / ratio), qRound(height / ratio));
}

// Blocks until the loop ends. The queue is then closed for good, so closures posted afterwards are
// dropped even if the window is shown again.
core::Status QtWindow::show_and_run() {
  root_->show();
  int status = QCoreApplication::exec();
  root_->hide();
  posts_->end();
  // Tested before the status, because a renderer error also ends the loop with status 1 and its
  // message says more.
  if (!graphics_error_.isEmpty())
    return core::fail("could not draw the window: {}", graphics_error_.toStdString());
  if (status != 0) return core::fail("the event loop ended with status {}", status);
  return {};
}

void QtWindow::hide_and_quit() {
  root_->hide();
  // Only asks the loop to stop: show_and_run() goes on once the running handler or closure has
  // returned.
  QCoreApplication::quit();
}

std::shared_ptr<WindowHandle> QtWindow::handle() {
  return posts_;
}

WindowFactory qt_window_factory(int& argc, char** argv) {
  // argc is captured by reference because QGuiApplication keeps that reference; the caller's
  // variable must outlive both the factory and the application.
  return [&argc, argv]() -> core::Result<std::unique_ptr<WindowPort>> {
    if (auto up = start_gui(argc, argv); !up) return core::fail(std::move(up.error()));
    auto made = QtWindow::create();
    if (!made) return core::fail(std::move(made.error()));
    return std::unique_ptr<WindowPort>(std::move(*made));
  };
}

}  // namespace kiv::desktop::window
