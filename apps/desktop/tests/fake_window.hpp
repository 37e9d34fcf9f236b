#pragma once
// A window of the tests' own: it keeps what the host writes, records every write in order, lets the
// test play the user, and runs posted closures on the thread that made it (the test's UI thread).

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/window_port.hpp"

namespace kiv::desktop::test {

class FakeWindow : public WindowPort {
 public:
  FakeWindow();
  ~FakeWindow() override;

  // ---- WindowPort ----
  void set_text(TextProperty p, std::string value) override;
  void set_flag(FlagProperty p, bool value) override;
  void set_level(LevelProperty p, float value) override;
  void set_selected_conversation_index(std::int32_t index) override;
  void set_lines(LinesProperty p, std::vector<std::string> rows) override;
  void set_rows(RowsProperty p, std::vector<StatusRow> rows) override;
  void set_low_motion_enabled(bool value) override;
  void install_page_selected(std::function<void(std::string)> h) override { page_selected_ = std::move(h); }
  void install_message_submitted(std::function<void(std::string)> h) override {
    message_submitted_ = std::move(h);
  }
  void install_conversation_selected(std::function<void(std::int32_t)> h) override {
    conversation_selected_ = std::move(h);
  }
  void install_button(Button b, std::function<void()> h) override { buttons_.at(index(b)) = std::move(h); }
  void set_physical_size(std::uint32_t width, std::uint32_t height) override;
  // Runs posted closures until hide_and_quit, or until the user closes the window (close_after).
  core::Status show_and_run() override;
  void hide_and_quit() override;
  std::shared_ptr<WindowHandle> handle() override;

  // ---- what the window holds ----
  std::string text(TextProperty p) const;
  bool flag(FlagProperty p) const;
  float level(LevelProperty p) const;
  std::int32_t selected_conversation_index() const { return selected_index_; }
  std::vector<std::string> lines(LinesProperty p) const;
  std::vector<StatusRow> rows(RowsProperty p) const;
  bool low_motion_enabled() const { return low_motion_; }
  bool hidden() const { return hidden_; }
  bool quit_requested() const { return quit_; }
  // Every write in order as "name=value" (lists as their rows joined by " | ", line feeds as "\n").
  const std::vector<std::string>& writes() const { return writes_; }
  void clear_writes() { writes_.clear(); }
  // How many writes of notice_text happened, and the texts of all of them.
  std::vector<std::string> notices() const;

  // ---- the user (call on the UI thread; the page tab sets current_page first) ----
  void select_page(const std::string& page);
  void submit(const std::string& text);
  void click_conversation(std::int32_t index);
  void press(Button b) { buttons_.at(index(b))(); }
  void press_refresh() { press(Button::refresh_requested); }
  void press_stop_all() { press(Button::stop_all_requested); }
  void press_sync() { press(Button::sync_requested); }
  void press_pause() { press(Button::pause_toggled); }
  void press_voice() { press(Button::voice_toggled); }
  void press_motion() { press(Button::motion_toggled); }
  void press_demo_next() { press(Button::demo_next); }
  bool all_handlers_installed() const;

  // ---- the event loop, for tests ----
  // Runs the closures queued now; returns how many ran.
  std::size_t pump();
  // Runs posted closures until `done` holds (checked after each closure and at least every 10 ms).
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Runs posted closures for `time`.
  void pump_for(std::chrono::milliseconds time);
  // show_and_run ends on its own this long after it began, as when the user closes the window.
  void close_after(std::chrono::milliseconds delay) { close_after_ = delay; }
  // Every write is also appended to this file, one per line, flushed at once.
  void log_to(const std::string& path);

  struct Queue;

 private:
  static std::size_t index(Button b) { return static_cast<std::size_t>(b); }
  void record(std::string line);

  std::shared_ptr<Queue> queue_;
  std::map<TextProperty, std::string> texts_;
  std::map<FlagProperty, bool> flags_;
  std::map<LevelProperty, float> levels_;
  std::map<LinesProperty, std::vector<std::string>> lines_;
  std::map<RowsProperty, std::vector<StatusRow>> rows_;
  std::int32_t selected_index_ = -1;
  bool low_motion_ = false;
  bool hidden_ = true;
  bool quit_ = false;
  std::optional<std::chrono::milliseconds> close_after_;
  std::vector<std::string> writes_;
  std::FILE* log_ = nullptr;

  std::function<void(std::string)> page_selected_;
  std::function<void(std::string)> message_submitted_;
  std::function<void(std::int32_t)> conversation_selected_;
  std::array<std::function<void()>, kButtons> buttons_;
};

}  // namespace kiv::desktop::test
