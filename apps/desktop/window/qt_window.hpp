#pragma once
// The dashboard's window on Qt Quick: the module kiv-ui's DashboardWindow, loaded by its qrc: URL,
// behind the host's window port.

#include <QObject>
#include <QPointer>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "desktop/window_port.hpp"

class QQmlEngine;
class QQuickWindow;

namespace kiv::desktop::ui {
class DashboardStyle;
}

namespace kiv::desktop::window {

struct PostQueue;

// Receives the window's signals with an argument on the UI thread and calls the host's handlers.
class CallbackBridge : public QObject {
  Q_OBJECT

 public:
  std::function<void(std::string)> page_selected_handler;
  std::function<void(std::string)> message_submitted_handler;
  std::function<void(std::int32_t)> conversation_selected_handler;

 public slots:
  void page_selected(const QString& page);
  void message_submitted(const QString& text);
  void conversation_selected(int index);
};

// Receives one button's signal on the UI thread and calls its handler.
class ButtonRelay : public QObject {
  Q_OBJECT

 public:
  std::function<void()> handler;

 public slots:
  void pressed() {
    if (handler) handler();
  }
};

class QtWindow : public WindowPort {
 public:
  // Loads the window's description and obtains the native window; the application must be up.
  static core::Result<std::unique_ptr<QtWindow>> create();
  ~QtWindow() override;

  void set_text(TextProperty property, std::string value) override;
  void set_flag(FlagProperty property, bool value) override;
  void set_level(LevelProperty property, float value) override;
  void set_selected_conversation_index(std::int32_t index) override;
  void set_lines(LinesProperty property, std::vector<std::string> rows) override;
  void set_rows(RowsProperty property, std::vector<StatusRow> rows) override;
  void set_low_motion_enabled(bool value) override;

  void install_page_selected(std::function<void(std::string page)> handler) override;
  void install_message_submitted(std::function<void(std::string text)> handler) override;
  void install_conversation_selected(std::function<void(std::int32_t index)> handler) override;
  void install_button(Button button, std::function<void()> handler) override;

  void set_physical_size(std::uint32_t width, std::uint32_t height) override;
  core::Status show_and_run() override;
  void hide_and_quit() override;
  std::shared_ptr<WindowHandle> handle() override;

  // The root of the description, for tests and tools.
  QQuickWindow* quick_window() const { return root_; }

 private:
  QtWindow();
  void set_property(std::string_view name, const QVariant& value);
  void set_model(std::string_view name, QObject* model);

  std::unique_ptr<QQmlEngine> engine_;
  QQuickWindow* root_ = nullptr;
  ui::DashboardStyle* style_ = nullptr;
  CallbackBridge bridge_;
  std::array<ButtonRelay, kButtons> buttons_;
  std::map<std::string, QPointer<QObject>, std::less<>> models_;
  std::shared_ptr<PostQueue> posts_;
  QString graphics_error_;
};

// Brings up the application (start_gui) and creates the window.
WindowFactory qt_window_factory(int& argc, char** argv);

}  // namespace kiv::desktop::window
