/*
 * Fetches a snapshot and spreads it through the dashboard. The previous UI state is read before
 * the service's replaces it, and the comparison decides which cues and notices follow; the
 * snapshot is cached before it is rendered, so later re-renders start from it. Refreshes from the
 * timer, the button and the actions may overlap; only the timer holds back, through a flag that
 * OnEnd clears. A fresh exit request is passed to a separate task.
 */
#include "desktop/refresh.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "desktop/ui_posts.hpp"
#include "desktop/view.hpp"

namespace kiv::desktop {

namespace {

// Runs a function when the refresh that holds it ends, however it ends.
struct OnEnd {
  std::function<void()> fn;
  // Runs even when the refresh throws, which matters to the timer: a flag left set would make it
  // skip every later tick. The test is needed because calling an empty function throws. Each copy
  // of this object would run fn again, so keep it to one.
  ~OnEnd() {
    if (fn) fn();
  }
};

boost::asio::awaitable<void> refresh_then(DashboardContext ctx, std::function<void()> done) {
  OnEnd end{std::move(done)};
  co_await refresh_dashboard(std::move(ctx));
}

}  // namespace

void trigger_refresh(const DashboardContext& ctx, std::function<void()> done) {
  spawn_detached(ctx.runtime, refresh_then(ctx, std::move(done)));
}

bool exit_request_is_fresh(const core::UtcTime& requested_at, const core::UtcTime& now) {
  core::UtcTime limit = requested_at;
  // For a request made at second 100 the limit is 160: at 160 it is still fresh, a second later it
  // is not.
  limit.seconds += kExitRequestMaxAgeSeconds;
  return now <= limit;
}

boost::asio::awaitable<void> refresh_dashboard(DashboardContext ctx) {
  auto& shared = *ctx.shared;
  auto selected = shared.state.get().selected_conversation;
  DashboardSnapshot snapshot = co_await fetch_snapshot(ctx.client, selected);

  bool page_changed = false;
  bool motion_changed = false;
  bool revision_changed = false;
  // Without a UI state the local values stay as they are, but the snapshot is still cached and
  // rendered.
  if (snapshot.ui) {
    const auto& ui = *snapshot.ui;
    std::uint64_t previous_revision = shared.last_ui_revision.get();
    DesktopState previous = shared.state.get();
    shared.state.update([&](DesktopState& s) {
      s.page = ui.page;
      s.paused = ui.paused;
      s.low_motion = ui.low_motion;
    });
    ctx.cues.set_volume(std::min<std::uint8_t>(ui.volume, 100));
    shared.last_ui_revision.set(ui.revision);
    page_changed = previous.page != ui.page;
    motion_changed = previous.low_motion != ui.low_motion;
    revision_changed = previous_revision != ui.revision;
  }

  shared.last_snapshot.set(snapshot);

  if (snapshot.ui) {
    if (page_changed) ctx.cues.play(sounds::SoundCue::tab(tab_cue_index(snapshot.ui->page)));
    if (motion_changed) post_low_motion(ctx.window, snapshot.ui->low_motion);
  }

  render_view(ctx.window, snapshot, shared.state);

  if (!snapshot.ui) co_return;
  const auto& ui = *snapshot.ui;
  // The same intent can come back with each refresh; comparing revisions keeps it from being shown
  // again every five seconds.
  if (revision_changed && ui.last_intent) post_notice(ctx.window, *ui.last_intent);
  if (ui.exit_request && ui.exit_requested_at &&
      exit_request_is_fresh(*ui.exit_requested_at, core::now_utc())) {
    bool expected = false;
    // Lets one acknowledgement run at a time, as further refreshes can see the same request while
    // it is in flight.
    if (shared.exit_handled.compare_exchange_strong(expected, true)) {
      spawn_detached(ctx.runtime, acknowledge_exit(ctx, *ui.exit_request));
    }
  }
}

boost::asio::awaitable<void> acknowledge_exit(DashboardContext ctx, core::Uuid id) {
  api::UiStatePatch patch{.exit_ack = id};
  (void)co_await local_post<api::UiState>(ctx.client, "/v1/ui/state", std::move(patch),
                                          ctx.client.request_limit);
  ctx.shared->exit_handled.store(false);
  // Comes last, because closing the window leads to the end of the process, which would cut off a
  // request still in flight.
  post_close(ctx.window);
}

std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point due,
                                                std::chrono::steady_clock::time_point fired,
                                                std::chrono::milliseconds period) {
  // With a period of 5000 ms and a tick due at 10000, firing at 10003 gives 15000 and firing at
  // 10200 gives 15200.
  if (fired > due + std::chrono::milliseconds(5)) return fired + period;
  return due + period;
}

boost::asio::awaitable<void> refresh_timer(DashboardContext ctx, std::chrono::milliseconds period) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  auto running = std::make_shared<std::atomic<bool>>(false);
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(due);
    co_await timer.async_wait(boost::asio::use_awaitable);
    // Moved on before the skip below; otherwise a skipped tick would wait for a time already past
    // and the loop would spin.
    due = next_tick(due, std::chrono::steady_clock::now(), period);
    if (running->exchange(true)) continue;
    trigger_refresh(ctx, [running] { running->store(false); });
  }
}

}  // namespace kiv::desktop
