/*
 * Connects the window's callbacks to the shared state and to the action tasks. Page, pause and
 * motion changes are applied locally first and published afterwards, so the window answers without
 * waiting for the service; a later refresh adopts whatever the service holds. Sync, stop and voice
 * change no state here and leave that to their tasks. The copies of the context all point to the
 * same shared values.
 */
#include "desktop/handlers.hpp"

#include "desktop/actions.hpp"
#include "desktop/refresh.hpp"
#include "desktop/ui_posts.hpp"
#include "desktop/view.hpp"
#include "kiv-core/text.hpp"

namespace kiv::desktop {

namespace {

void rerender(const DashboardContext& ctx) {
  DashboardSnapshot copy = ctx.shared->last_snapshot.get();
  render_view(ctx.window, copy, ctx.shared->state);
}

void on_page_selected(const DashboardContext& ctx, std::string page) {
  // For "TASKS" the bytes add up to 390, so the index is 390 - 256 = 134.
  ctx.cues.play(sounds::SoundCue::tab(tab_cue_index(page)));
  // Copied, not moved, because the publish task still needs the page. With the state already
  // updated, a refresh that brings back the same page plays no second cue.
  ctx.shared->state.update([&](DesktopState& s) { s.page = page; });
  rerender(ctx);
  spawn_detached(ctx.runtime, publish_page(ctx, std::move(page)));
}

void on_send_message(const DashboardContext& ctx, const std::string& text) {
  std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return;
  auto conversation = ctx.shared->state.get().selected_conversation;
  // The task needs its own string: `trimmed` points into `text`, which is gone once the callback
  // returns.
  spawn_detached(ctx.runtime, submit_message(ctx, std::string(trimmed), conversation));
}

void on_conversation_selected(const DashboardContext& ctx, std::int32_t index) {
  DashboardSnapshot copy = ctx.shared->last_snapshot.get();
  // A negative index counts as the first row. The check below then drops an index past the end,
  // such as 3 in a list of 3, and any index when the list is empty.
  std::size_t position = index < 0 ? 0 : static_cast<std::size_t>(index);
  if (position >= copy.conversations.size()) return;
  core::Uuid id = copy.conversations[position].id;
  ctx.shared->state.update([&](DesktopState& s) { s.selected_conversation = id; });
  spawn_detached(ctx.runtime, load_conversation_messages(ctx, id));
}

void on_pause_toggled(const DashboardContext& ctx) {
  // Flips and reads under one lock and returns a copy, so the window, the notice and the service
  // are all given the same value.
  bool paused = ctx.shared->state.update([](DesktopState& s) { return s.paused = !s.paused; });
  post_paused(ctx.window, paused);
  rerender(ctx);
  post_notice(ctx.window, paused ? "Task view paused (shared UI state; no task-controller pause endpoint)"
                                 : "Task view resumed");
  spawn_detached(ctx.runtime, publish_pause(ctx, paused));
}

void on_motion_toggled(const DashboardContext& ctx) {
  bool low_motion = ctx.shared->state.update([](DesktopState& s) { return s.low_motion = !s.low_motion; });
  post_low_motion(ctx.window, low_motion);
  post_notice(ctx.window, low_motion ? "Low-motion mode enabled" : "Full animation enabled");
  spawn_detached(ctx.runtime, publish_motion(ctx, low_motion));
}

}  // namespace

void install_handlers(WindowPort& window, const DashboardContext& ctx) {
  window.install_conversation_selected([ctx](std::int32_t index) { on_conversation_selected(ctx, index); });
  window.install_message_submitted([ctx](std::string text) { on_send_message(ctx, text); });
  window.install_button(Button::refresh_requested, [ctx] { trigger_refresh(ctx); });
  window.install_button(Button::sync_requested, [ctx] { spawn_detached(ctx.runtime, request_sync(ctx)); });
  window.install_button(Button::stop_all_requested,
                        [ctx] { spawn_detached(ctx.runtime, request_stop_all(ctx)); });
  window.install_button(Button::pause_toggled, [ctx] { on_pause_toggled(ctx); });
  window.install_button(Button::voice_toggled,
                        [ctx] { spawn_detached(ctx.runtime, request_voice_toggle(ctx)); });
  window.install_page_selected([ctx](std::string page) { on_page_selected(ctx, std::move(page)); });
  window.install_button(Button::motion_toggled, [ctx] { on_motion_toggled(ctx); });
  window.install_button(Button::demo_next, [handle = ctx.window] {
    post_notice(handle, "Demo mode is disabled in production");
  });
}

}  // namespace kiv::desktop
