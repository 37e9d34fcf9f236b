#pragma once
// The voice snapshot that the voice routes and UI commands answer with, and the one place where
// listening and muting change.

#include "kiv-api/voice.hpp"
#include "kiv-core/error.hpp"
#include "local/base/state.hpp"
#include "sqlite/connection.hpp"

namespace kiv::local {

inline constexpr std::string_view kVoiceStopped = "global stop is active; voice controls are disabled";

// The refusal of every voice control while the global stop is active: a conflict, kVoiceStopped.
core::Status voice_controls_allowed(const LocalState& state);

// Each of these works on the replica connection it is given (a worker lane's, see routes/handlers.hpp).

// Saved settings (an unknown platform is replaced by the service's own and saved at once), the session
// as usable now, the 50 newest transcripts, the derived state and the wake status.
core::Result<api::VoiceSnapshot> voice_snapshot(const LocalState& state, sqlite::Connection& db);

// The three controls, each refused while the global stop is active (voice_controls_allowed) before
// anything is read or saved.
// The settings checked (validate_voice_settings, invalid input) and saved as given, then the snapshot.
core::Result<api::VoiceSnapshot> change_voice_settings(const LocalState& state, sqlite::Connection& db,
                                                       const api::VoiceSettings& settings);
// Turning listening off always leaves it muted.
core::Result<api::VoiceSnapshot> set_voice(const LocalState& state, sqlite::Connection& db, bool enabled,
                                           bool muted);
// Disabled: listening on and unmuted; otherwise muted flips.
core::Result<api::VoiceSnapshot> toggle_voice(const LocalState& state, sqlite::Connection& db);

// Available when a grant is held whose token is not empty and whose end lies strictly after `now`.
api::VoiceSessionStatus session_status(const std::optional<sync::VoiceSessionGrant>& grant,
                                       const core::UtcTime& now);

}  // namespace kiv::local
