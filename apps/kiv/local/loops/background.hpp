#pragma once
// The background work of the service: the timed-pause timer, the periodic sync loop, the live watch
// loop and the wake adapter. The loops never complete; they are started detached and end with the
// runtime.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>

#include "kiv-core/error.hpp"
#include "kiv-voice/capture_config.hpp"
#include "local/base/state.hpp"
#include "local/loops/wake_adapter.hpp"

namespace kiv::local {

// Every second, first at once: ends a due timed pause.
boost::asio::awaitable<void> pause_timer_loop(LocalState state);

// Every max(interval, 1) seconds, first at once: one sync_now. Success has recorded the sync (the
// push's failure text, or none, as the last error); failure stores its messages as the last error; a
// cycle that throws is logged and stored as "sync cycle failed: {what}"; the loop goes on either way.
boost::asio::awaitable<void> sync_loop(LocalState state, std::uint64_t interval_secs);

// One live session with the centre after another, 5 seconds apart; a session's failure is stored as
// "watch: {messages}", one that throws is logged and stored as "watch cycle failed: {what}".
boost::asio::awaitable<void> watch_loop(LocalState state);

// The capture settings from KIV_WAKE_CAPTURE_PROGRAM, KIV_WAKE_CAPTURE_ARGS (split on "|", trimmed,
// empty ones dropped), KIV_WAKE_SAMPLE_RATE and KIV_WAKE_FRAME_MS; none when no program is set, and
// then the other three are not read.
core::Result<std::optional<voice::WakeCaptureConfig>> wake_capture_from_env();

// Without a capture program: logs that the adapter is idle and gives an empty adapter. Otherwise checks
// the settings ("invalid wake capture configuration: ..."), sets the wake backend to "command" (not
// active) and starts the adapter's thread. Returns before the service serves either way.
core::Result<WakeAdapter> start_wake_adapter(const LocalState& state);

}  // namespace kiv::local
