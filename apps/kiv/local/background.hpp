#pragma once
// The background work of the service: the timed-pause timer, the periodic sync loop, the live watch
// loop and the wake adapter. The loops never complete; they are started detached and end with the
// runtime.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kiv-core/error.hpp"
#include "local/state.hpp"

namespace kiv::local {

// Every second, first at once: ends a due timed pause.
boost::asio::awaitable<void> pause_timer_loop(LocalState state);

// Every max(interval, 1) seconds, first at once: one sync_now. Success has recorded the sync (the
// push's failure text, or none, as the last error); failure stores its messages as the last error;
// the loop goes on either way.
boost::asio::awaitable<void> sync_loop(LocalState state, std::uint64_t interval_secs);

// One live session with the centre after another, 5 seconds apart; a session's failure is stored as
// "watch: {messages}".
boost::asio::awaitable<void> watch_loop(LocalState state);


struct WakeCapture {
  std::string program;
  std::vector<std::string> args;
  std::uint32_t sample_rate = 16000;
  std::uint32_t frame_ms = 20;
};

// The capture settings from KIV_WAKE_CAPTURE_PROGRAM, KIV_WAKE_CAPTURE_ARGS (split on "|", trimmed,
// empty ones dropped), KIV_WAKE_SAMPLE_RATE and KIV_WAKE_FRAME_MS; none when no program is set.
core::Result<std::optional<WakeCapture>> wake_capture_from_env();

// Without a capture program: logs that the adapter is idle. Otherwise checks the settings and starts
// the adapter's thread. Returns before the service serves either way.
core::Status start_wake_adapter(const LocalState& state);

// Sets the wake backend to "command" (not active) and starts the thread that reads the capture
// program's raw PCM; true when one was started. Provided by the voice subsystem.
core::Result<bool> start_wake_thread(const LocalState& state, const WakeCapture& capture);

}  // namespace kiv::local
