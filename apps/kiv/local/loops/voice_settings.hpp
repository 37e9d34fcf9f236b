#pragma once
// The voice settings saved in the replica's metadata under "voice.settings", and the transcripts the
// voice snapshot shows.

#include <cstddef>
#include <vector>

#include "kiv-api/voice.hpp"
#include "kiv-core/error.hpp"
#include "sqlite/connection.hpp"

namespace kiv::local {

// The saved settings, or the defaults (not saved) when none are. Failures: "could not read saved voice
// settings" for text that does not read, or the validation message.
core::Result<api::VoiceSettings> load_voice_settings(sqlite::Connection& db);

// Validates, then stores the settings' JSON text.
core::Status save_voice_settings(sqlite::Connection& db, const api::VoiceSettings& settings);

// Invalid input, checked in this order: "wake phrase must be 1-32 characters" (measured without the
// white space around it), "voice must be 1-64 characters" (not blank, at most 64 as given), "speaking
// rate must be between 50 and 200".
core::Status validate_voice_settings(const api::VoiceSettings& settings);

// At most `limit` saved transcripts, newest first; "could not read voice transcripts".
core::Result<std::vector<api::VoiceTranscript>> list_voice_transcripts(sqlite::Connection& db,
                                                                       std::size_t limit);

}  // namespace kiv::local
