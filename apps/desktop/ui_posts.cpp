/*
 * Wraps each window change in a closure and posts it through the window handle. Values are
 * captured by copy or move, so the caller's variables may be gone when the closure runs.
 */
#include "desktop/ui_posts.hpp"

namespace kiv::desktop {

void post_notice(const std::shared_ptr<WindowHandle>& window, std::string text,
                 std::optional<bool> emergency) {
  window->post([text = std::move(text), emergency](WindowPort& w) {
    w.set_text(TextProperty::notice_text, text);
    // An absent flag leaves the window's stop as it is, while false clears it.
    if (emergency) w.set_flag(FlagProperty::emergency_stop, *emergency);
  });
}

void post_low_motion(const std::shared_ptr<WindowHandle>& window, bool low_motion) {
  window->post([low_motion](WindowPort& w) { w.set_low_motion_enabled(low_motion); });
}

void post_paused(const std::shared_ptr<WindowHandle>& window, bool paused) {
  window->post([paused](WindowPort& w) { w.set_flag(FlagProperty::pause_active, paused); });
}

void post_close(const std::shared_ptr<WindowHandle>& window) {
  window->post([](WindowPort& w) { w.hide_and_quit(); });
}

}  // namespace kiv::desktop
