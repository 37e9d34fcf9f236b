// GET /v1/voice, POST /v1/voice/settings, /v1/voice/toggle and /v1/voice/session.

#include "kiv-control/ui_commands.hpp"
#include "local/loops/voice.hpp"
#include "local/loops/voice_session.hpp"
#include "local/routes/handlers.hpp"

namespace kiv::local {

// The snapshot writes once in a device's life (its platform in place of "unknown"); the read lane's
// connection may do that as well as any.
Answer show_voice(LocalState state) {
  co_return respond(
      co_await on_replica(state, [&](sqlite::Connection& db) { return voice_snapshot(state, db); }));
}

Answer replace_voice_settings(LocalState state, api::VoiceSettings body) {
  co_return respond(co_await on_replica_write(
      state, [&](sqlite::Connection& db) { return change_voice_settings(state, db, body); }));
}

Answer toggle_listening(LocalState state) {
  auto toggled =
      co_await on_replica_write(state, [&](sqlite::Connection& db) { return toggle_voice(state, db); });
  if (!toggled) co_return failure(toggled.error());
  const api::ControlIntent toggle = api::ToggleVoiceIntent{};
  if (control::needs_voice_session(toggle, *toggled)) (void)co_await request_voice_session(state);
  co_return respond(
      co_await on_replica(state, [&](sqlite::Connection& db) { return voice_snapshot(state, db); }));
}

Answer open_voice_session(LocalState state) {
  if (auto allowed = voice_controls_allowed(state); !allowed) co_return failure(allowed.error());
  co_return json_reply(co_await request_voice_session(std::move(state)));
}

}  // namespace kiv::local
