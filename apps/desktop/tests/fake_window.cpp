/*
 * Stands in for the real window: setters store a value and add a line to the write record, while
 * closures posted from any thread wait in a shared queue until the UI thread pumps them. The queue
 * is owned jointly by the window and the handles given out, so a handle may outlive the window.
 * One mutex guards the queue and its two end marks, window and ended; the stored values have no
 * lock and belong to the UI thread. show_and_run is built on the same pump that tests call
 * directly.
 */
#include "fake_window.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kiv::desktop::test {

struct FakeWindow::Queue : WindowHandle {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void(WindowPort&)>> closures;
  FakeWindow* window = nullptr;  // null once the window is gone
  bool ended = false;            // the event loop has ended
  // The thread that constructs the window counts as its UI thread from then on; pump() does
  // nothing on another.
  std::thread::id ui_thread = std::this_thread::get_id();

  void post(std::function<void(WindowPort&)> closure) override {
    std::lock_guard lock(mutex);
    // Tested under the same lock that the destructor and show_and_run take to end the queue, so a
    // late post is dropped and never left behind in a dead queue.
    if (window == nullptr || ended) return;
    closures.push_back(std::move(closure));
    wake.notify_all();
  }
};

namespace {

// Keeps a value with line feeds on one line of the record, since the log holds one write per line.
std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

FakeWindow::FakeWindow() : queue_(std::make_shared<Queue>()) {
  queue_->window = this;
}

// After this block a handle still held elsewhere finds a null window, and its posts are dropped.
FakeWindow::~FakeWindow() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->window = nullptr;
    queue_->closures.clear();
  }
  if (log_) std::fclose(log_);
}

void FakeWindow::log_to(const std::string& path) {
  // Append mode keeps what an earlier run wrote. If the file cannot be opened, log_ stays null and
  // writes are kept in memory alone.
  log_ = std::fopen(path.c_str(), "a");
}

void FakeWindow::record(std::string line) {
  if (log_) {
    std::fputs((line + "\n").c_str(), log_);
    // Flushed per write so that another process can read the log while this one runs.
    std::fflush(log_);
  }
  writes_.push_back(std::move(line));
}

void FakeWindow::set_text(TextProperty p, std::string value) {
  // Recorded before the store, because the next line moves the value away.
  record(fmt::format("{}={}", name_of(p), escaped(value)));
  texts_[p] = std::move(value);
}

void FakeWindow::set_flag(FlagProperty p, bool value) {
  record(fmt::format("{}={}", name_of(p), value));
  flags_[p] = value;
}

void FakeWindow::set_level(LevelProperty p, float value) {
  record(fmt::format("{}={}", name_of(p), value));
  levels_[p] = value;
}

void FakeWindow::set_selected_conversation_index(std::int32_t index) {
  record(fmt::format("selected_conversation_index={}", index));
  selected_index_ = index;
}

void FakeWindow::set_lines(LinesProperty p, std::vector<std::string> rows) {
  std::string joined;
  for (const auto& r : rows) joined += (joined.empty() ? "" : " | ") + escaped(r);
  record(fmt::format("{}={}", name_of(p), joined));
  lines_[p] = std::move(rows);
}

void FakeWindow::set_rows(RowsProperty p, std::vector<StatusRow> rows) {
  std::string joined;
  for (const auto& r : rows) {
    joined += fmt::format("{}{} {} {} {}", joined.empty() ? "" : " | ", r.icon, r.name, r.pill, r.available);
  }
  record(fmt::format("{}={}", name_of(p), joined));
  rows_[p] = std::move(rows);
}

void FakeWindow::set_low_motion_enabled(bool value) {
  record(fmt::format("low_motion_enabled={}", value));
  low_motion_ = value;
}

void FakeWindow::set_physical_size(std::uint32_t width, std::uint32_t height) {
  record(fmt::format("physical_size={}x{}", width, height));
}

// Works in slices of about 10 ms so that quit_ and the close_after time are looked at regularly.
// If hide_and_quit was called beforehand, the loop body never runs.
core::Status FakeWindow::show_and_run() {
  hidden_ = false;
  record("shown");
  auto start = std::chrono::steady_clock::now();
  while (!quit_) {
    if (close_after_ && std::chrono::steady_clock::now() - start >= *close_after_) break;
    pump_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard lock(queue_->mutex);
    // Marking the end and clearing the queue under one lock leaves no gap in which a post could
    // still be queued.
    queue_->ended = true;
    queue_->closures.clear();
  }
  hidden_ = true;
  record("loop ended");
  return {};
}

void FakeWindow::hide_and_quit() {
  record("hide_and_quit");
  hidden_ = true;
  // Just a mark: closures queued behind the one that called this still run before the loop ends.
  quit_ = true;
}

std::shared_ptr<WindowHandle> FakeWindow::handle() {
  return queue_;
}

// A property never written reads as empty here; the getters below likewise give false, 0 or an
// empty list.
std::string FakeWindow::text(TextProperty p) const {
  auto it = texts_.find(p);
  return it == texts_.end() ? std::string() : it->second;
}

bool FakeWindow::flag(FlagProperty p) const {
  auto it = flags_.find(p);
  return it != flags_.end() && it->second;
}

float FakeWindow::level(LevelProperty p) const {
  auto it = levels_.find(p);
  return it == levels_.end() ? 0.0f : it->second;
}

std::vector<std::string> FakeWindow::lines(LinesProperty p) const {
  auto it = lines_.find(p);
  return it == lines_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<StatusRow> FakeWindow::rows(RowsProperty p) const {
  auto it = rows_.find(p);
  return it == rows_.end() ? std::vector<StatusRow>{} : it->second;
}

std::vector<std::string> FakeWindow::notices() const {
  std::vector<std::string> out;
  for (const auto& w : writes_) {
    // 12 is the length of "notice_text=".
    if (w.starts_with("notice_text=")) out.push_back(w.substr(12));
  }
  return out;
}

void FakeWindow::select_page(const std::string& page) {
  // The property changes before the handler is called, so the handler already finds the new page
  // in the window.
  set_text(TextProperty::current_page, page);
  page_selected_(page);
}

void FakeWindow::submit(const std::string& text) {
  message_submitted_(text);
}

void FakeWindow::click_conversation(std::int32_t index) {
  conversation_selected_(index);
}

bool FakeWindow::all_handlers_installed() const {
  return page_selected_ && message_submitted_ && conversation_selected_ &&
         std::all_of(buttons_.begin(), buttons_.end(), [](const auto& h) { return bool(h); });
}

std::size_t FakeWindow::pump() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void(WindowPort&)> next;
    {
      std::lock_guard lock(queue_->mutex);
      if (queue_->closures.empty() || queue_->ui_thread != std::this_thread::get_id()) return ran;
      next = std::move(queue_->closures.front());
      queue_->closures.pop_front();
    }
    // Run without the lock, since a closure may itself post and the mutex is not recursive.
    // Whatever it posts is run by this same loop.
    next(*this);
    ++ran;
  }
}

// Pumps and checks at least once, even with a zero timeout. The wait is cut to 10 ms because the
// condition may come true without any closure being posted.
bool FakeWindow::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(queue_->mutex);
    queue_->wake.wait_for(lock, std::chrono::milliseconds(10), [&] { return !queue_->closures.empty(); });
  }
}

void FakeWindow::pump_for(std::chrono::milliseconds time) {
  auto deadline = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < deadline && !quit_) {
    pump();
    std::unique_lock lock(queue_->mutex);
    queue_->wake.wait_until(lock, deadline, [&] { return !queue_->closures.empty(); });
  }
  // Picks up what arrived during the last wait, and what is queued when the time is zero or quit
  // was requested.
  pump();
}

}  // namespace kiv::desktop::test
