/*
 * Guards the desktop's UI state with one mutex, taken once per call, so each call is atomic but a
 * sequence of calls is not. Readers get copies they can use after the lock is released.
 */
#include "desktop/dashboard_state.hpp"

namespace kiv::desktop {

void SharedDesktopState::set_page(std::string page) {
  std::lock_guard lock(mutex_);
  state_.page = std::move(page);
}

// Flips and reads under the same lock, so the caller gets the value it set itself.
bool SharedDesktopState::toggle_low_motion() {
  std::lock_guard lock(mutex_);
  state_.low_motion = !state_.low_motion;
  return state_.low_motion;
}

bool SharedDesktopState::toggle_paused() {
  std::lock_guard lock(mutex_);
  state_.paused = !state_.paused;
  return state_.paused;
}

void SharedDesktopState::set_selected_conversation(std::optional<core::Uuid> id) {
  std::lock_guard lock(mutex_);
  state_.selected_conversation = id;
}

std::optional<core::Uuid> SharedDesktopState::selected_conversation() const {
  std::lock_guard lock(mutex_);
  return state_.selected_conversation;
}

// Assigns all three under one lock, so a snapshot cannot mix old and new values; the selected
// conversation is left alone.
void SharedDesktopState::adopt_ui_state(std::string page, bool paused, bool low_motion) {
  std::lock_guard lock(mutex_);
  state_.page = std::move(page);
  state_.paused = paused;
  state_.low_motion = low_motion;
}

DesktopState SharedDesktopState::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace kiv::desktop
