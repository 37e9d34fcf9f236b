#pragma once
// The tasks that carry one user action each to the local service: one request, one notice of its
// outcome, then a refresh (the message loader stores and re-renders instead). Started detached by
// the window's handlers.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "desktop/context.hpp"
#include "kiv-core/uuid.hpp"

namespace kiv::desktop {

// The body of the emergency stop, members in key order.
inline constexpr std::string_view kStopReason = "STOP ALL from KIV desktop dashboard";

boost::asio::awaitable<void> request_sync(DashboardContext ctx);
boost::asio::awaitable<void> request_stop_all(DashboardContext ctx);
boost::asio::awaitable<void> publish_pause(DashboardContext ctx, bool paused);
boost::asio::awaitable<void> publish_page(DashboardContext ctx, std::string page);
boost::asio::awaitable<void> publish_motion(DashboardContext ctx, bool low_motion);
boost::asio::awaitable<void> request_voice_toggle(DashboardContext ctx);
// Stores the conversation's messages (none when the request fails) in the cached snapshot and
// re-renders; shows nothing.
boost::asio::awaitable<void> load_conversation_messages(DashboardContext ctx, core::Uuid conversation);

// Sends the message (trimmed, not blank) to `conversation`, or to the service's default one. On
// success selects the conversation it landed in, says whether it reached the centre and refreshes;
// on failure only says so.
boost::asio::awaitable<void> submit_message(DashboardContext ctx, std::string text,
                                            std::optional<core::Uuid> conversation);

}  // namespace kiv::desktop
