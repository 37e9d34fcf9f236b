#pragma once
// The window's ten callback handlers. Each runs on the UI thread and returns at once: it changes the
// desktop state, gives the immediate feedback, and leaves every request to a detached task.

#include <cstdint>
#include <string>

#include "desktop/context.hpp"
#include "desktop/window_port.hpp"

namespace kiv::desktop {

void on_page_selected(const DashboardContext& ctx, std::string page);
void on_send_message(const DashboardContext& ctx, const std::string& text);
void on_conversation_selected(const DashboardContext& ctx, std::int32_t index);
void on_refresh_requested(const DashboardContext& ctx);
void on_sync_requested(const DashboardContext& ctx);
void on_stop_all(const DashboardContext& ctx);
void on_pause_toggled(const DashboardContext& ctx);
void on_voice_toggled(const DashboardContext& ctx);
void on_motion_toggled(const DashboardContext& ctx);
void on_demo_next(const std::shared_ptr<WindowHandle>& window);

// Installs one handler on each callback, each with its own copy of the context (demo_next holds only
// the window's handle), in this order: conversation_selected, message_submitted, refresh_requested,
// sync_requested, stop_all_requested, pause_toggled, voice_toggled, page_selected, motion_toggled,
// demo_next.
void install_handlers(WindowPort& window, const DashboardContext& ctx);

}  // namespace kiv::desktop
