#pragma once
// A snapshot and the desktop state turned into everything the window shows from service data. A
// view is computed whole on every render and applied whole: every list gets a new model.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop/dashboard_state.hpp"
#include "desktop/snapshot.hpp"
#include "desktop/window_port.hpp"

namespace kiv::desktop {

struct DashboardView {
  std::string notice_text;
  std::string assistant_caption;
  std::string voice_pill_text;
  std::string voice_session_text;
  std::string wake_text;
  std::string voice_button_text;
  std::vector<std::string> transcript_lines;
  std::string current_page;
  std::string console_text;
  std::string activity_status;
  std::string activity_title;
  std::string activity_detail;
  std::string current_task_text;
  std::vector<StatusRow> worker_rows;          // at most 4
  std::vector<StatusRow> device_rows;          // at most 4
  std::vector<std::string> log_lines;          // at most 3
  std::vector<std::string> conversation_rows;  // at most 5
  std::string assistant_state;                 // "STOPPED", "IDLE", "WORKING" or "LISTENING"
  float assistant_level = 0;
  float task_progress = 0;  // completed tasks over all tasks
  std::int32_t selected_conversation_index = -1;
  bool emergency_stop = false;
  bool pause_active = false;
  bool voice_listening = false;

  friend bool operator==(const DashboardView&, const DashboardView&) = default;
};

DashboardView build_view(const DashboardSnapshot& snapshot, const DesktopState& state);

// The progress as a whole percentage: the 32-bit product with 100, ties to even ("12%" for 0.125).
std::string task_progress_text(float progress);

// Sets the window's properties from the view, in the window's fixed order.
void apply_view(WindowPort& window, const DashboardView& view);

// Builds the view from the snapshot and a copy of the state, and posts its application to the UI
// thread. Runs on any thread.
void render_view(const std::shared_ptr<WindowHandle>& window, const DashboardSnapshot& snapshot,
                 const Locked<DesktopState>& state);

}  // namespace kiv::desktop
