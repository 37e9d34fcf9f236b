/*
 * Derives the voice snapshot and applies changes to listening and muting. Each control takes the
 * same path: refuse during a global stop, save the settings, then build the snapshot by loading
 * them again. The snapshot joins two sources, the replica for settings and transcripts and the
 * service's runtime state for the session grant, wake status and stop. The voice state is worked
 * out from these on each call.
 */
#include "local/loops/voice.hpp"

#include <functional>

#include "local/loops/voice_settings.hpp"

namespace kiv::local {

namespace {

// Loads the settings with the service's platform in place of an unknown one; `save_fix` saves that
// replacement at once.
core::Result<api::VoiceSettings> load_settings(sqlite::Connection& db, bool save_fix) {
  auto settings = load_voice_settings(db);
  if (!settings) return settings;
  if (settings->platform == core::DevicePlatform::Unknown) {
    settings->platform = core::this_platform();
    if (save_fix) {
      if (auto saved = save_voice_settings(db, *settings); !saved)
        return core::fail(std::move(saved.error()));
    }
  }
  return settings;
}

bool can_background_listen(core::DevicePlatform platform) {
  return platform == core::DevicePlatform::Windows || platform == core::DevicePlatform::Linux;
}

// The shared steps of the two controls: the stop refusal, load, change, save, fresh snapshot.
core::Result<api::VoiceSnapshot> change_voice(const LocalState& state, sqlite::Connection& db,
                                              const std::function<void(api::VoiceSettings&)>& change) {
  if (auto allowed = voice_controls_allowed(state); !allowed) return core::fail(std::move(allowed.error()));
  // No save of a replaced platform is needed here, since the save after the change stores it too.
  auto settings = load_settings(db, false);
  if (!settings) return core::fail(std::move(settings.error()));
  change(*settings);
  if (auto saved = save_voice_settings(db, *settings); !saved) return core::fail(std::move(saved.error()));
  return voice_snapshot(state, db);
}

}  // namespace

core::Status voice_controls_allowed(const LocalState& state) {
  if (state.snapshot().stop_active) return core::fail(core::ErrorKind::conflict(std::string(kVoiceStopped)));
  return {};
}

api::VoiceSessionStatus session_status(const std::optional<sync::VoiceSessionGrant>& grant,
                                       const core::UtcTime& now) {
  if (grant && !grant->token.empty() && grant->expires_at > now) {
    return {true, grant->kind, grant->expires_at};
  }
  // An expired grant gives the same answer as no grant at all: its kind and end are not passed on.
  return {false, sync::VoiceSessionKind::Unconfigured, std::nullopt};
}

core::Result<api::VoiceSnapshot> voice_snapshot(const LocalState& state, sqlite::Connection& db) {
  auto settings = load_settings(db, true);
  if (!settings) return core::fail(std::move(settings.error()));

  api::VoiceSnapshot snap;
  // One copy serves both session and wake, so the two come from the same moment.
  const auto runtime = state.runtime_snapshot();
  const bool stopped = state.snapshot().stop_active;
  snap.session = session_status(runtime.voice_session, core::now_utc());
  auto transcripts = list_voice_transcripts(db, api::kSnapshotTranscripts);
  if (!transcripts) return core::fail(std::move(transcripts.error()));
  snap.transcripts = std::move(*transcripts);
  snap.wake = runtime.wake;

  // The order sets which state wins. A stop hides everything else, and disabled is tested before
  // muted because set_voice leaves disabled listening muted as well: enabled false with muted true
  // must read as Disabled.
  if (stopped) {
    snap.state = api::VoiceState::Stopped;
  } else if (!settings->listening_enabled) {
    snap.state = api::VoiceState::Disabled;
  } else if (settings->muted) {
    snap.state = api::VoiceState::Muted;
  } else if (snap.session.available) {
    snap.state = api::VoiceState::Listening;
  } else {
    snap.state = api::VoiceState::Unavailable;
  }
  snap.can_background_listen = can_background_listen(settings->platform);
  // Moved out last, because the state and the platform check above still read the settings.
  snap.settings = std::move(*settings);
  return snap;
}

core::Result<api::VoiceSnapshot> change_voice_settings(const LocalState& state, sqlite::Connection& db,
                                                       const api::VoiceSettings& settings) {
  if (auto allowed = voice_controls_allowed(state); !allowed) return core::fail(std::move(allowed.error()));
  if (auto saved = save_voice_settings(db, settings); !saved) return core::fail(std::move(saved.error()));
  return voice_snapshot(state, db);
}

core::Result<api::VoiceSnapshot> set_voice(const LocalState& state, sqlite::Connection& db, bool enabled,
                                           bool muted) {
  return change_voice(state, db, [&](api::VoiceSettings& s) {
    s.listening_enabled = enabled;
    // A call with enabled false and muted false therefore saves muted true.
    s.muted = muted || !enabled;
  });
}

core::Result<api::VoiceSnapshot> toggle_voice(const LocalState& state, sqlite::Connection& db) {
  return change_voice(state, db, [](api::VoiceSettings& s) {
    // Starting from disabled, repeated toggles give unmuted, muted, unmuted and so on; a toggle
    // never turns listening off, which takes set_voice or change_voice_settings.
    if (!s.listening_enabled) {
      s.listening_enabled = true;
      s.muted = false;
    } else {
      s.muted = !s.muted;
    }
  });
}

}  // namespace kiv::local
