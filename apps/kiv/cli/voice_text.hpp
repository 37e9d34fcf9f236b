#pragma once
// The voice records of the local service as terminal text.

#include <string>

#include "kiv-api/voice.hpp"

namespace kiv::cli {

// "active until HH:MM:SS" (UTC), "active", or "not configured" when no session is available.
std::string describe_voice_session(const api::VoiceSessionStatus& session);

// The "voice foundation" panel of a snapshot, each line ended.
std::string voice_state_panel(const api::VoiceSnapshot& snapshot);

// The "voice session" panel, with the warning line when no session is available.
std::string voice_session_panel(const api::VoiceSessionStatus& session);

// The transcripts panel, or its sentence when there are none.
std::string voice_transcripts_text(const std::vector<api::VoiceTranscript>& transcripts);

}  // namespace kiv::cli
