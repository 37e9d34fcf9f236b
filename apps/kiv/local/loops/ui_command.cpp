/*
 * Sends a control intent down one of four paths and answers each in the same ControlResult shape.
 * Voice intents change the replica and may ask for a session, an exit goes to the service state,
 * and a stop, resume or sync is awaited and its result turned into an outcome. The remaining
 * intents run inside one change of the UI state. The voice, stop, resume and sync paths record
 * their message as activity first, so the UI state they answer with comes from that change.
 */
#include "local/loops/ui_command.hpp"

#include <optional>
#include <utility>

#include "kiv-control/ui_commands.hpp"
#include "local/loops/voice.hpp"
#include "local/loops/voice_session.hpp"
#include "local/sync/global_stop.hpp"
#include "local/sync/sync.hpp"

namespace kiv::local {

namespace asio = boost::asio;

namespace {

api::UiState record_activity(const LocalState& state, const std::string& message) {
  return state.change_ui(
      [&](api::UiState& ui, const core::UtcTime& now) { control::record_ui_activity(ui, message, now); });
}

api::ControlResult outcome(api::ControlIntent intent, control::CommandOutcome done, api::UiState ui) {
  return api::ControlResult{done.success, std::move(intent), std::move(done.message), std::move(ui)};
}

// Flattens an error to its joined messages, the text form handed to the outcome functions; a value
// is moved through.
template <class T>
std::expected<T, std::string> as_text(core::Result<T> result) {
  if (!result) return std::unexpected(result.error().joined());
  return std::move(*result);
}

// Toggle or set, a session when listening is left on and unmuted without one, a fresh snapshot.
asio::awaitable<core::Result<api::ControlResult>> run_voice_intent(LocalState state,
                                                                   api::ControlIntent intent) {
  // Null means toggle. The pointer reaches into intent, so intent may not be moved before the
  // write below has finished.
  const auto* set = std::get_if<api::SetVoiceIntent>(&intent);
  auto changed = co_await on_replica_write(state, [&](sqlite::Connection& db) {
    return set ? set_voice(state, db, set->enabled, set->muted) : toggle_voice(state, db);
  });
  if (!changed) co_return core::fail(std::move(changed.error()));
  // The request's result is dropped on purpose: the setting is already saved, and without a usable
  // session the snapshot below reports Unavailable.
  if (control::needs_voice_session(intent, *changed)) (void)co_await request_voice_session(state);
  // Read again because the snapshot in changed was taken before the session request and would miss
  // a new grant.
  auto snapshot =
      co_await on_replica(state, [&](sqlite::Connection& db) { return voice_snapshot(state, db); });
  if (!snapshot) co_return core::fail(std::move(snapshot.error()));
  auto message = control::voice_message(snapshot->state);
  auto ui = record_activity(state, message);
  control::CommandOutcome done{true, std::move(message)};
  co_return outcome(std::move(intent), std::move(done), std::move(ui));
}

}  // namespace

asio::awaitable<core::Result<api::ControlResult>> run_ui_command(LocalState state,
                                                                 api::ControlIntent intent) {
  if (std::holds_alternative<api::ToggleVoiceIntent>(intent) ||
      std::holds_alternative<api::SetVoiceIntent>(intent)) {
    co_return co_await run_voice_intent(std::move(state), std::move(intent));
  }
  if (std::holds_alternative<api::ExitIntent>(intent)) {
    auto ui = state.request_exit();
    control::CommandOutcome done{true, std::string(control::kExitMessage)};
    co_return outcome(std::move(intent), std::move(done), std::move(ui));
  }
  // The stop, the resume and a sync: what came of it is also the latest activity.
  std::optional<control::CommandOutcome> done;
  if (std::holds_alternative<api::StopAllIntent>(intent)) {
    done =
        control::stop_outcome(as_text(co_await engage_global_stop(state, std::string(control::kStopReason))));
  } else if (std::holds_alternative<api::ResumeAllIntent>(intent)) {
    done = control::resume_outcome(as_text(co_await clear_global_stop(state)));
  } else if (std::holds_alternative<api::SyncIntent>(intent)) {
    done = control::sync_outcome(as_text(co_await sync_now(state)));
  }
  // Still empty for an intent that none of the three branches took; those go on to the UI state
  // change below.
  if (done) {
    auto ui = record_activity(state, done->message);
    co_return outcome(std::move(intent), std::move(*done), std::move(ui));
  }
  // The rest changes or reads the UI state alone; the volume is read and stored in this one hold.
  std::string message;
  auto ui = state.change_ui([&](api::UiState& current, const core::UtcTime& now) {
    // The message is filled in while the change runs, and an intent that yields none is answered
    // with an empty message and success.
    message = control::run_ui_intent(current, intent, now).value_or(std::string());
  });
  control::CommandOutcome ran{true, std::move(message)};
  co_return outcome(std::move(intent), std::move(ran), std::move(ui));
}

}  // namespace kiv::local
