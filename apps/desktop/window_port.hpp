#pragma once
// What the dashboard host needs of its window. The window lives on the UI thread: the thread that
// created it and runs its event loop. The host writes the window's properties and installs one
// handler per user action there; from any other thread it reaches the window only by posting
// closures through the window's handle.

#include <boost/describe/enum.hpp>
#include <boost/describe/enum_to_string.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error.hpp"

namespace kiv::desktop {

// One row of the worker and device lists.
struct StatusRow {
  std::string icon;  // a short glyph or letter
  std::string name;  // the agent's or device's name, not shortened
  std::string pill;  // the upper-case status word of the row's pill
  bool available = false;

  friend bool operator==(const StatusRow&, const StatusRow&) = default;
};

// The window's properties by kind; the enumerator's name is the property's name in the window.
BOOST_DEFINE_FIXED_ENUM_CLASS(TextProperty, std::uint8_t, notice_text, assistant_caption, voice_pill_text,
                              voice_session_text, wake_text, voice_button_text,
                              assistant_state,  // "STOPPED", "IDLE", "WORKING" or "LISTENING"
                              task_progress_text,
                              console_text,  // lines separated by line feeds
                              activity_status, activity_title, activity_detail, current_task_text,
                              current_page)
BOOST_DEFINE_FIXED_ENUM_CLASS(FlagProperty, std::uint8_t, emergency_stop, pause_active, voice_listening)
// 32-bit floats: the emblem's activity level, and the task progress from 0 to 1.
BOOST_DEFINE_FIXED_ENUM_CLASS(LevelProperty, std::uint8_t, assistant_level, task_progress)
// List models of texts, one row per entry; a click on row i of conversation_rows reports i.
BOOST_DEFINE_FIXED_ENUM_CLASS(LinesProperty, std::uint8_t, transcript_lines, log_lines, conversation_rows)
// List models of StatusRow.
BOOST_DEFINE_FIXED_ENUM_CLASS(RowsProperty, std::uint8_t, worker_rows, device_rows)

// The window's callbacks without an argument, raised by its buttons; the enumerator's name is the
// callback's name in the window.
BOOST_DEFINE_FIXED_ENUM_CLASS(Button, std::uint8_t, refresh_requested, stop_all_requested, sync_requested,
                              pause_toggled, voice_toggled, motion_toggled, demo_next)
inline constexpr std::size_t kButtons =
    boost::mp11::mp_size<boost::describe::describe_enumerators<Button>>::value;

// The name in the window of a property or callback.
template <class E>
  requires boost::describe::has_describe_enumerators<E>::value
std::string_view name_of(E value) {
  return boost::describe::enum_to_string(value, "");
}

// The window's own size on screen, in physical pixels, set once before it is shown.
inline constexpr std::uint32_t kWindowWidth = 1800;
inline constexpr std::uint32_t kWindowHeight = 1125;

class WindowPort;

// The way to the window from any thread. A handle does not keep the window alive; copies may live
// on any thread and outlive the window.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;

  // Queues `closure` on the window's event loop and returns at once. Closures run on the UI thread,
  // one at a time, in the order they were posted (those posted before the loop starts run when it
  // starts; one posted by a handler runs after the handler has returned), and each runs only while
  // the window exists. Once the window is gone or its loop has ended, a post is dropped unrun.
  virtual void post(std::function<void(WindowPort&)> closure) = 0;
};

// The window. Every member is called on the UI thread only.
class WindowPort {
 public:
  virtual ~WindowPort() = default;

  virtual void set_text(TextProperty property, std::string value) = 0;
  virtual void set_flag(FlagProperty property, bool value) = 0;
  virtual void set_level(LevelProperty property, float value) = 0;
  // The position of the highlighted conversation row; -1 for none.
  virtual void set_selected_conversation_index(std::int32_t index) = 0;
  // Each call hands the list a new model holding these rows; the previous model is dropped, never
  // edited, so the window rebuilds every row.
  virtual void set_lines(LinesProperty property, std::vector<std::string> rows) = 0;
  virtual void set_rows(RowsProperty property, std::vector<StatusRow> rows) = 0;
  // low_motion_enabled of the window's global style: everything that moves stops while it is true.
  virtual void set_low_motion_enabled(bool value) = 0;

  // The ten callbacks. Each installer stores one handler and releases the one it replaces; the
  // window calls the handler on the UI thread, from its event loop, when the user triggers it.
  // The page tabs set current_page themselves before calling; the navigation gives "VOICE",
  // "AGENTS", "MEMORY", "DEVICES", "POWER", "TASKS" or "SETTINGS".
  virtual void install_page_selected(std::function<void(std::string page)> handler) = 0;
  // The chat input's text as typed.
  virtual void install_message_submitted(std::function<void(std::string text)> handler) = 0;
  // The position of the clicked row in conversation_rows.
  virtual void install_conversation_selected(std::function<void(std::int32_t index)> handler) = 0;
  virtual void install_button(Button button, std::function<void()> handler) = 0;

  // The window's size in physical pixels.
  virtual void set_physical_size(std::uint32_t width, std::uint32_t height) = 0;
  // Shows the window, runs the event loop on this thread until it quits (the window closed by the
  // user, or hide_and_quit), then hides the window. Fails with the toolkit's error.
  virtual core::Status show_and_run() = 0;
  // Hides the window, ignoring a failure to hide, and tells the event loop to quit.
  virtual void hide_and_quit() = 0;

  // The handle for posts to this window.
  virtual std::shared_ptr<WindowHandle> handle() = 0;
};

// Creates the window (bringing up the toolkit first when needed), with every property at its
// default and its timers running; fails with the toolkit's error when no platform backend is
// available or the window cannot be made.
using WindowFactory = std::function<core::Result<std::unique_ptr<WindowPort>>()>;

}  // namespace kiv::desktop
