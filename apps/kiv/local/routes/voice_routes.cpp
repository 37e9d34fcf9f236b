// GET /v1/voice, POST /v1/voice/settings, /v1/voice/toggle and /v1/voice/session.

#include "local/loops/voice.hpp"
#include "local/loops/voice_session.hpp"
#include "local/loops/voice_settings.hpp"
#include "local/routes/handlers.hpp"

namespace kiv::local {

namespace {

LocalApiError voice_stopped() {
  return LocalApiError{std::string(kVoiceStopped), 409};
}

}  // namespace

// The snapshot writes once in a device's life (its platform in place of "unknown"); the read lane's
// connection may do that as well as any.
Answer show_voice(LocalState state) {
  co_return respond(
      co_await on_replica(state, [&](sqlite::Connection& db) { return voice_snapshot(state, db); }));
}

Answer replace_voice_settings(LocalState state, api::VoiceSettings body) {
  // The stop is checked before the settings are looked at.
  if (state.snapshot().stop_active) co_return voice_stopped().into_response();
  if (auto valid = validate_voice_settings(body); !valid) {
    co_return LocalApiError::bad_request(valid.error().joined()).into_response();
  }
  co_return respond(
      co_await on_replica_write(state, [&](sqlite::Connection& db) -> Reply<api::VoiceSnapshot> {
        if (auto saved = save_voice_settings(db, body); !saved) {
          return std::unexpected(LocalApiError::from_error_chain(saved.error()));
        }
        return from_result(voice_snapshot(state, db));
      }));
}

Answer toggle_listening(LocalState state) {
  auto toggled =
      co_await on_replica_write(state, [&](sqlite::Connection& db) { return toggle_voice(state, db); });
  if (!toggled) co_return respond(toggled);
  const auto& s = toggled->settings;
  if (s.listening_enabled && !s.muted && !toggled->session.available)
    (void)co_await request_voice_session(state);
  co_return respond(
      co_await on_replica(state, [&](sqlite::Connection& db) { return voice_snapshot(state, db); }));
}

Answer open_voice_session(LocalState state) {
  if (state.snapshot().stop_active) co_return voice_stopped().into_response();
  co_return json_reply(co_await request_voice_session(std::move(state)));
}

}  // namespace kiv::local
