#include "local/loops/ui_command.hpp"

#include <functional>
#include <utility>

#include "kiv-control/ui_commands.hpp"
#include "local/loops/voice.hpp"
#include "local/loops/voice_session.hpp"
#include "local/sync/global_stop.hpp"
#include "local/sync/sync.hpp"

namespace kiv::local {

namespace asio = boost::asio;

namespace {

// One change of the UI state under the status lock, at the time read just before; the state after it.
api::UiState change_ui(const LocalState& state,
                       const std::function<void(api::UiState&, const core::UtcTime&)>& change) {
  auto now = core::now_utc();
  api::UiState after;
  state.update_runtime([&](RuntimeStatus& status) {
    change(status.ui, now);
    after = status.ui;
  });
  return after;
}

api::UiState record_activity(const LocalState& state, const std::string& message) {
  return change_ui(state, [&](api::UiState& ui, const core::UtcTime& now) {
    control::record_ui_activity(ui, message, now);
  });
}

api::ControlResult outcome(api::ControlIntent intent, control::CommandOutcome done, api::UiState ui) {
  return api::ControlResult{done.success, std::move(intent), std::move(done.message), std::move(ui)};
}

std::expected<sync::ControlStateResponse, std::string> as_text(Reply<sync::ControlStateResponse> reply) {
  if (!reply) return std::unexpected(std::move(reply.error().message));
  return std::move(*reply);
}

// Toggle or set, a session when listening is left on and unmuted without one, a fresh snapshot.
asio::awaitable<Reply<api::ControlResult>> run_voice_intent(LocalState state, api::ControlIntent intent) {
  const auto* set = std::get_if<api::SetVoiceIntent>(&intent);
  auto changed = co_await on_replica_write(state, [&](sqlite::Connection& db) {
    return set ? set_voice(state, db, set->enabled, set->muted) : toggle_voice(state, db);
  });
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  if (control::needs_voice_session(intent, *changed)) (void)co_await request_voice_session(state);
  auto snapshot =
      co_await on_replica(state, [&](sqlite::Connection& db) { return voice_snapshot(state, db); });
  if (!snapshot) co_return std::unexpected(LocalApiError::from_error_chain(snapshot.error()));
  auto message = control::voice_message(snapshot->state);
  auto ui = record_activity(state, message);
  control::CommandOutcome done{true, std::move(message)};
  co_return outcome(std::move(intent), std::move(done), std::move(ui));
}

}  // namespace

asio::awaitable<Reply<api::ControlResult>> run_ui_command(LocalState state, api::ControlIntent intent) {
  if (std::holds_alternative<api::ToggleVoiceIntent>(intent) ||
      std::holds_alternative<api::SetVoiceIntent>(intent)) {
    co_return co_await run_voice_intent(std::move(state), std::move(intent));
  }
  if (std::holds_alternative<api::StopAllIntent>(intent)) {
    auto done =
        control::stop_outcome(as_text(co_await engage_global_stop(state, std::string(control::kStopReason))));
    auto ui = record_activity(state, done.message);
    co_return outcome(std::move(intent), std::move(done), std::move(ui));
  }
  if (std::holds_alternative<api::ResumeAllIntent>(intent)) {
    auto done = control::resume_outcome(as_text(co_await clear_global_stop(state)));
    auto ui = record_activity(state, done.message);
    co_return outcome(std::move(intent), std::move(done), std::move(ui));
  }
  if (std::holds_alternative<api::SyncIntent>(intent)) {
    auto synced = co_await sync_now(state);
    std::expected<api::SyncNowResponse, std::string> counts;
    if (synced) {
      counts = std::move(*synced);
    } else {
      counts = std::unexpected(synced.error().joined());
    }
    auto done = control::sync_outcome(counts);
    auto ui = record_activity(state, done.message);
    co_return outcome(std::move(intent), std::move(done), std::move(ui));
  }
  if (std::holds_alternative<api::ExitIntent>(intent)) {
    auto ui = state.request_exit();
    control::CommandOutcome done{true, std::string(control::kExitMessage)};
    co_return outcome(std::move(intent), std::move(done), std::move(ui));
  }
  // The rest changes or reads the UI state alone; the volume is read and stored in this one hold.
  std::string message;
  auto ui = change_ui(state, [&](api::UiState& current, const core::UtcTime& now) {
    message = control::run_ui_intent(current, intent, now).value_or(std::string());
  });
  control::CommandOutcome done{true, std::move(message)};
  co_return outcome(std::move(intent), std::move(done), std::move(ui));
}

}  // namespace kiv::local
