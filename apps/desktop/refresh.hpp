#pragma once
// The refresh cycle: a 5-second timer, the refresh button, start-up and every action start one
// refresh, which fetches a snapshot, adopts the service's shared UI state, caches the snapshot,
// re-renders, shows the latest intent and answers a fresh request to close.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>

#include "desktop/context.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"

namespace kiv::desktop {

inline constexpr std::chrono::milliseconds kRefreshPeriod{std::chrono::seconds(5)};
// A request to close is answered only while it is at most this old (a future one counts too).
inline constexpr std::int64_t kExitRequestMaxAgeSeconds = 60;

// Starts one refresh as a detached task and returns at once; any thread. `done` (when given) runs
// when the refresh has finished.
void trigger_refresh(const DashboardContext& ctx, std::function<void()> done = {});

// The refresh itself.
boost::asio::awaitable<void> refresh_dashboard(DashboardContext ctx);

// The timer task: a tick at once, then one every `period`; a late tick moves the schedule. A tick
// is skipped while the refresh of the previous timer tick still runs; refreshes of start-up, the
// button and the actions are not counted. Never returns.
boost::asio::awaitable<void> refresh_timer(DashboardContext ctx,
                                           std::chrono::milliseconds period = kRefreshPeriod);

// The next tick after one due at `due` that came at `fired`: on time (within 5 ms) keeps the
// rhythm, late starts a new one from `fired`.
std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point due,
                                                std::chrono::steady_clock::time_point fired,
                                                std::chrono::milliseconds period);

// True when a request to close made at `requested_at` is to be answered at `now`: its age is at
// most 60 seconds, or it lies in the future.
bool exit_request_is_fresh(const core::UtcTime& requested_at, const core::UtcTime& now);

// Acknowledges the exit request `id` (the outcome is ignored), clears exit_handled and closes the
// window.
boost::asio::awaitable<void> acknowledge_exit(DashboardContext ctx, core::Uuid id);

}  // namespace kiv::desktop
