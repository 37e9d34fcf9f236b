#pragma once
// The window's ten callback handlers. Each runs on the UI thread and returns at once: it changes the
// desktop state, gives the immediate feedback, and leaves every request to a detached task.

#include "desktop/context.hpp"
#include "desktop/window_port.hpp"

namespace kiv::desktop {

// Installs one handler on each callback, each with its own copy of the context (demo_next holds only
// the window's handle), in this order: conversation_selected, message_submitted, refresh_requested,
// sync_requested, stop_all_requested, pause_toggled, voice_toggled, page_selected, motion_toggled,
// demo_next.
void install_handlers(WindowPort& window, const DashboardContext& ctx);

}  // namespace kiv::desktop
