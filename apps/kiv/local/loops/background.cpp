/*
 * Runs the service's recurring work as coroutines that loop without end, and prepares wake capture
 * from the environment. The loops meet only through the shared LocalState: a cycle's failure
 * becomes its last error, which a later cycle or the other loop may overwrite. Sync and watch
 * catch what a cycle throws and carry on, while a cancelled wait between cycles throws out of the
 * loop and ends it. Wake setup runs once, reading settings, checking them, marking the backend and
 * then starting the thread.
 */
#include "local/loops/background.hpp"

#include <algorithm>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <ranges>
#include <string_view>

#include "kiv-api/voice.hpp"
#include "kiv-core/env.hpp"
#include "kiv-core/text.hpp"
#include "local/sync/sync.hpp"
#include "local/sync/watch.hpp"
#include "log/log.hpp"

namespace kiv::local {

namespace asio = boost::asio;

namespace {

// Counted from the end of a session, however it ended, so a centre that closes sessions at once is
// not called in a tight loop.
constexpr auto kWatchRetry = std::chrono::seconds(5);

auto logger() {
  return log::get("kiv::local");
}

// A fixed-rate ticker whose first tick is at once.
struct Ticker {
  asio::steady_timer timer;
  std::chrono::steady_clock::duration period;
  std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();

  // With a 10 s period, a tick due at 30 whose cycle before it ran until 47 completes at once at
  // 47, and the next is due at 57. Only one wait may be pending, as each call resets the timer's
  // expiry.
  asio::awaitable<void> tick() {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    // A late tick pushes the following ones back: the next comes a full period after it, and missed
    // ticks are not made up in a burst.
    next = std::max(next, std::chrono::steady_clock::now()) + period;
  }
};

// What a loop's cycle threw: logged and kept as the last error, and the loop goes on; thrown again once
// the loop itself was cancelled (its end, not a fault of the cycle).
void note_thrown(const LocalState& state, std::string_view loop, const std::exception_ptr& thrown,
                 const asio::cancellation_state& cancel) {
  // Without this test a cancelled loop would record its own shutdown as a sync or watch error and
  // start another cycle.
  if (cancel.cancelled() != asio::cancellation_type::none) std::rethrow_exception(thrown);
  auto error = core::thrown_error(thrown).context(std::string(loop) + " cycle failed");
  state.set_last_error(error.joined());
  logger()->error("{}; the loop goes on", error.joined());
}

}  // namespace

asio::awaitable<void> pause_timer_loop(LocalState state) {
  Ticker ticker{asio::steady_timer(co_await asio::this_coro::executor), std::chrono::seconds(1)};
  while (true) {
    co_await ticker.tick();
    // True only for the tick that ended the pause, so the line is logged once for each pause and
    // not every second.
    if (state.expire_pause()) logger()->info("timed pause elapsed; task view resumed");
  }
}

asio::awaitable<void> sync_loop(LocalState state, std::uint64_t interval_secs) {
  // An interval of 0 becomes 1, since a zero period would make the loop spin. The upper bound, 100
  // years, keeps the period and the next due time within a 64-bit count of nanoseconds, which
  // spans about 292 years.
  auto seconds = std::clamp<std::uint64_t>(interval_secs, 1, 100ULL * 365 * 24 * 3600);
  Ticker ticker{asio::steady_timer(co_await asio::this_coro::executor), std::chrono::seconds(seconds)};
  // This copy shares its state with the coroutine's, so a cancellation that arrives later still
  // shows in it.
  const auto cancel = co_await asio::this_coro::cancellation_state;
  while (true) {
    // Outside the try on purpose: an aborted wait leaves the loop instead of being noted as a
    // failed cycle.
    co_await ticker.tick();
    std::exception_ptr thrown;
    try {
      auto pass = co_await sync_now(state);
      if (pass) {
        logger()->debug("local sync complete pushed={} pulled={} cursor={}", pass->pushed, pass->pulled,
                        pass->cursor);
      } else {
        state.set_last_error(pass.error().joined());
        logger()->debug("local sync skipped error={}", pass.error().joined());
      }
    } catch (...) {
      thrown = std::current_exception();
    }
    // Handled after the catch block has ended; when the loop was cancelled, this call throws and
    // nothing below it runs.
    if (thrown) note_thrown(state, "sync", thrown, cancel);
  }
}

asio::awaitable<void> watch_loop(LocalState state) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  const auto cancel = co_await asio::this_coro::cancellation_state;
  while (true) {
    std::exception_ptr thrown;
    try {
      auto session = co_await watch_session(state);
      if (!session) {
        state.set_last_error("watch: " + session.error().joined());
        logger()->debug("watch disconnected; retrying error={}", session.error().message());
      }
    } catch (...) {
      thrown = std::current_exception();
    }
    if (thrown) note_thrown(state, "watch", thrown, cancel);
    // Reached after a clean end, a returned failure and a noted exception alike.
    pause.expires_after(kWatchRetry);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

core::Result<std::optional<voice::WakeCaptureConfig>> wake_capture_from_env() {
  auto program = core::env_string("KIV_WAKE_CAPTURE_PROGRAM");
  // An unset program is a success holding no value, which the caller must tell apart from a
  // failure to read the settings.
  if (!program) return std::optional<voice::WakeCaptureConfig>{};
  voice::WakeCaptureConfig capture;
  capture.program = *program;
  if (auto args = core::env_string("KIV_WAKE_CAPTURE_ARGS")) {
    // "-r| 16000 ||-q" gives "-r", "16000" and "-q". An argument therefore can't contain "|", be
    // empty or keep outer white space.
    for (const auto part : std::views::split(std::string_view(*args), '|')) {
      auto arg = core::trim_white_space(std::string_view(part.begin(), part.end()));
      if (!arg.empty()) capture.args.emplace_back(arg);
    }
  }
  auto rate = core::env_positive_u32("KIV_WAKE_SAMPLE_RATE", 16000);
  if (!rate) return core::fail(std::move(rate.error()));
  auto frame = core::env_positive_u32("KIV_WAKE_FRAME_MS", 20);
  if (!frame) return core::fail(std::move(frame.error()));
  capture.sample_rate = *rate;
  capture.frame_ms = *frame;
  return std::optional<voice::WakeCaptureConfig>(std::move(capture));
}

core::Result<WakeAdapter> start_wake_adapter(const LocalState& state) {
  auto capture = wake_capture_from_env();
  if (!capture) return core::fail(std::move(capture.error()));
  if (!*capture) {
    logger()->info("wake adapter idle; set KIV_WAKE_CAPTURE_PROGRAM to enable raw PCM capture");
    return WakeAdapter{};
  }
  if (auto valid = voice::validate_capture_config(**capture); !valid) {
    return core::fail(voice::invalid_wake_config_error(valid.error()));
  }
  // Set before the thread starts, so this `active = false` can't overwrite a later report that the
  // adapter is active. If the start then fails, the status keeps the command backend, not active.
  state.update_runtime([](RuntimeStatus& status) {
    status.wake.backend = std::string(api::kWakeBackendCommand);
    status.wake.active = false;
  });
  auto adapter = start_wake_thread(state, **capture);
  if (!adapter) return core::fail(std::move(adapter.error()));
  logger()->info("wake adapter started with command backend (raw PCM stays in memory)");
  return adapter;
}

}  // namespace kiv::local
