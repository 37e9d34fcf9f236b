#pragma once
// The four changes a task makes to the window, each posted to the UI thread and applied there only
// while the window exists. Posting returns at once and reports nothing.

#include <memory>
#include <optional>
#include <string>

#include "desktop/window_port.hpp"

namespace kiv::desktop {

// notice_text, then emergency_stop when the flag is given.
void post_notice(const std::shared_ptr<WindowHandle>& window, std::string text,
                 std::optional<bool> emergency = std::nullopt);
// low_motion_enabled of the window's style.
void post_low_motion(const std::shared_ptr<WindowHandle>& window, bool low_motion);
// pause_active.
void post_paused(const std::shared_ptr<WindowHandle>& window, bool paused);
// Hides the window and quits its event loop, which ends the dashboard.
void post_close(const std::shared_ptr<WindowHandle>& window);

}  // namespace kiv::desktop
