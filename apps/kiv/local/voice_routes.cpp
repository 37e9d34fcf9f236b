// GET /v1/voice, POST /v1/voice/settings, /v1/voice/toggle and /v1/voice/session.

#include "local/handlers.hpp"
#include "local/voice.hpp"
#include "local/voice_session.hpp"
#include "local/voice_settings.hpp"
#include "replica/db.hpp"

namespace kiv::local {

namespace {

LocalApiError voice_stopped() {
  return LocalApiError{std::string(kVoiceStopped), 409};
}

// Stores the settings only once the stop and the validation have let them through, so a refusal
// never opens the database. The reply is a fresh snapshot, not an echo of the request.
Reply<api::VoiceSnapshot> save_settings(const LocalState& state, const api::VoiceSettings& settings) {
  // The stop is checked before the settings are looked at.
  if (state.snapshot().stop_active) return std::unexpected(voice_stopped());
  if (auto valid = validate_voice_settings(settings); !valid) {
    return std::unexpected(LocalApiError::bad_request(valid.error().joined()));
  }
  auto db = replica::open_local_db(replica::db_path(state.home));
  if (!db) return std::unexpected(LocalApiError::from_error_chain(db.error()));
  if (auto saved = save_voice_settings(*db, settings); !saved) {
    return std::unexpected(LocalApiError::from_error_chain(saved.error()));
  }
  return from_result(voice_snapshot(state));
}

}  // namespace

Answer get_voice(LocalState state) {
  co_return voice_snapshot_response(from_result(voice_snapshot(state)));
}

Answer post_voice_settings(LocalState state, api::VoiceSettings body) {
  co_return voice_snapshot_response(save_settings(state, body));
}

// Switches listening first and then, if that leaves it enabled and unmuted with no session
// available, asks for one before replying. A failed toggle returns at once and asks for nothing.
Answer post_voice_toggle(LocalState state) {
  auto toggled = toggle_voice(state);
  if (!toggled) co_return voice_snapshot_response(toggled);
  const auto& s = toggled->settings;
  // The request's own result is dropped, so its failure does not fail the toggle. The snapshot
  // below is taken afresh because the one in `toggled` predates the request.
  if (s.listening_enabled && !s.muted && !toggled->session.available)
    (void)co_await request_voice_session(state);
  co_return voice_snapshot_response(from_result(voice_snapshot(state)));
}

// An active stop answers 409 before any session is requested. The state is moved only in the last
// statement, after its final use here.
Answer post_voice_session(LocalState state) {
  if (state.snapshot().stop_active) co_return voice_stopped().into_response();
  co_return json_reply(co_await request_voice_session(std::move(state)));
}

}  // namespace kiv::local
