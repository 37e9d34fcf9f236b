#pragma once
// The voice snapshot that the voice routes and UI commands answer with, and the one place where
// listening and muting change.

#include "kiv-api/voice.hpp"
#include "kiv-core/enums.hpp"
#include "kiv-core/error.hpp"
#include "local/base/error.hpp"
#include "local/base/state.hpp"
#include "sqlite/connection.hpp"

namespace kiv::local {

inline constexpr std::string_view kVoiceStopped = "global stop is active; voice controls are disabled";

// Each of these works on the replica connection it is given (a worker lane's, see routes/handlers.hpp).

// Saved settings (an unknown platform is replaced by the service's own and saved at once), the session
// as usable now, the 50 newest transcripts, the derived state and the wake status.
core::Result<api::VoiceSnapshot> voice_snapshot(const LocalState& state, sqlite::Connection& db);

// Refused with 409 while the global stop is active. Turning listening off always leaves it muted.
Reply<api::VoiceSnapshot> set_voice(const LocalState& state, sqlite::Connection& db, bool enabled,
                                    bool muted);
// Disabled: listening on and unmuted; otherwise muted flips. Refused with 409 during the global stop.
Reply<api::VoiceSnapshot> toggle_voice(const LocalState& state, sqlite::Connection& db);

// Available when a grant is held whose token is not empty and whose end lies strictly after `now`.
api::VoiceSessionStatus session_status(const std::optional<sync::VoiceSessionGrant>& grant,
                                       const core::UtcTime& now);

}  // namespace kiv::local
