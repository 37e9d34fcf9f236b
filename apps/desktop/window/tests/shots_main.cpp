// kiv-desktop with its real window at 1440 by 900 that photographs itself: KIV_SHOTS lists
// "milliseconds:file.png" pairs, separated by commas, counted from the moment the window is shown;
// after the last one the window closes as if the user had closed it.

#include <QCoreApplication>
#include <QImage>
#include <QQuickWindow>
#include <QTimer>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/desktop_main.hpp"
#include "window/gui_app.hpp"
#include "window/qt_window.hpp"

namespace {

using namespace kiv::desktop;

struct Shot {
  int at_ms;
  QString file;
};

// Entries are split at commas, so a file name cannot contain one; empty entries are dropped, and
// an unset variable gives an empty list.
std::vector<Shot> shots_from_environment() {
  std::vector<Shot> out;
  const char* text = std::getenv("KIV_SHOTS");
  if (text == nullptr) return out;
  for (const QString& part : QString::fromUtf8(text).split(',', Qt::SkipEmptyParts)) {
    // The first colon ends the time, so later colons stay in the file name. An entry with no colon
    // (-1) or nothing before it (0) is skipped. "500:a.png,900:b.png" gives {500, a.png} and {900,
    // b.png}; a time that is not a number becomes 0.
    auto colon = part.indexOf(':');
    if (colon > 0) out.push_back({part.left(colon).toInt(), part.mid(colon + 1)});
  }
  return out;
}

// The real window, at 1440 by 900 logical pixels whatever the host asks, taking its shots.
class ShotWindow : public WindowPort {
 public:
  // Takes sole ownership of the real window; the calls below pass straight through to it, apart
  // from the size and the start of the run.
  explicit ShotWindow(std::unique_ptr<window::QtWindow> inner) : inner_(std::move(inner)) {}

  void set_text(TextProperty p, std::string v) override { inner_->set_text(p, std::move(v)); }
  void set_flag(FlagProperty p, bool v) override { inner_->set_flag(p, v); }
  void set_level(LevelProperty p, float v) override { inner_->set_level(p, v); }
  void set_selected_conversation_index(std::int32_t i) override {
    inner_->set_selected_conversation_index(i);
  }
  void set_lines(LinesProperty p, std::vector<std::string> r) override { inner_->set_lines(p, std::move(r)); }
  void set_rows(RowsProperty p, std::vector<StatusRow> r) override { inner_->set_rows(p, std::move(r)); }
  void set_low_motion_enabled(bool v) override { inner_->set_low_motion_enabled(v); }
  void install_page_selected(std::function<void(std::string)> h) override {
    inner_->install_page_selected(std::move(h));
  }
  void install_message_submitted(std::function<void(std::string)> h) override {
    inner_->install_message_submitted(std::move(h));
  }
  void install_conversation_selected(std::function<void(std::int32_t)> h) override {
    inner_->install_conversation_selected(std::move(h));
  }
  void install_refresh_requested(std::function<void()> h) override {
    inner_->install_refresh_requested(std::move(h));
  }
  void install_stop_all_requested(std::function<void()> h) override {
    inner_->install_stop_all_requested(std::move(h));
  }
  void install_sync_requested(std::function<void()> h) override {
    inner_->install_sync_requested(std::move(h));
  }
  void install_pause_toggled(std::function<void()> h) override {
    inner_->install_pause_toggled(std::move(h));
  }
  void install_voice_toggled(std::function<void()> h) override {
    inner_->install_voice_toggled(std::move(h));
  }
  void install_motion_toggled(std::function<void()> h) override {
    inner_->install_motion_toggled(std::move(h));
  }
  void install_demo_next(std::function<void()> h) override { inner_->install_demo_next(std::move(h)); }
  // The requested size is dropped on purpose, so that pictures from different hosts have the same
  // dimensions.
  void set_physical_size(std::uint32_t, std::uint32_t) override { inner_->quick_window()->resize(1440, 900); }
  void hide_and_quit() override { inner_->hide_and_quit(); }
  std::shared_ptr<WindowHandle> handle() override { return inner_->handle(); }

  kiv::core::Status show_and_run() override {
    // The timers are armed before control passes to the inner window, since they can fire only
    // once events are being processed.
    QQuickWindow* w = inner_->quick_window();
    auto shots = shots_from_environment();
    int last = 0;
    for (const auto& shot : shots) {
      // The window is the timer's context object: if it is destroyed first, Qt discards the timer
      // and the captured pointer is not used.
      QTimer::singleShot(shot.at_ms, w, [w, file = shot.file] { w->grabWindow().save(file); });
      // The list need not be in time order: "900:b.png,500:a.png" leaves last at 900, so the
      // window closes at 950.
      last = std::max(last, shot.at_ms);
    }
    // Without shots no closing is scheduled, and the window stays open like the ordinary one. The
    // extra 50 ms put the closing behind the last picture.
    if (!shots.empty()) QTimer::singleShot(last + 50, w, [w] { w->close(); });
    return inner_->show_and_run();
  }

 private:
  std::unique_ptr<window::QtWindow> inner_;
};

}  // namespace

int main(int argc, char** argv) {
  // argc is captured by reference so that start_gui receives main's own variable and not a copy
  // inside the lambda.
  run_desktop([&argc, argv]() -> kiv::core::Result<std::unique_ptr<WindowPort>> {
    // The application must exist before a window can be created; an error from either step goes
    // back to run_desktop as the result.
    if (auto up = window::start_gui(argc, argv); !up) return kiv::core::fail(std::move(up.error()));
    auto made = window::QtWindow::create();
    if (!made) return kiv::core::fail(std::move(made.error()));
    return std::unique_ptr<WindowPort>(std::make_unique<ShotWindow>(std::move(*made)));
  });
}
