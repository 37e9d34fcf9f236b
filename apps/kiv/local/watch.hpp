#pragma once
// The live watch: one WebSocket session with the centre's live channel, greeting it, pinging it every
// 30 seconds, catching up after its welcome, applying the events it sends and mirroring its stop
// signals into the shared state.
//
// The cursor never passes an event this device has not applied: an events frame moves it only as far
// as the frame covers, and a "lagged" notice, or a frame whose next_seq runs ahead of its events, is
// a gap that a pull from the saved cursor fills before the session reads on. A welcome whose next_seq
// lies below the saved cursor shows a centre whose log started again: that log is pulled from the start
// (log_restart.hpp).

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "centre/link.hpp"
#include "kiv-core/error.hpp"
#include "kiv-sync/frames.hpp"
#include "local/state.hpp"

namespace kiv::local {

inline constexpr std::string_view kServerClosed = "server closed the connection";

// Handles one frame of the centre with the client used for pulls. A failure (the replica, a pull)
// ends the session; an error frame only becomes the last error.
boost::asio::awaitable<core::Status> handle_server_frame(const LocalState& state, centre::CentreApi& client,
                                                         std::string_view token,
                                                         const sync::ServerFrame& frame);

// One session, until it ends; every end is an error ("server closed the connection" included).
boost::asio::awaitable<core::Status> watch_session(LocalState state);

}  // namespace kiv::local
