#pragma once
// What the control intents do to the UI state, and the texts they answer with, as pure steps: the
// service takes its status lock, calls one of these with the time it read just before, and replies.
// Each message text is also what the change records as last_intent.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kiv-api/status.hpp"
#include "kiv-api/ui.hpp"
#include "kiv-api/voice.hpp"
#include "kiv-core/time.hpp"
#include "kiv-sync/control.hpp"

namespace kiv::control {

inline constexpr std::string_view kStopReason = "KIV control command";  // sent with a spoken stop
inline constexpr std::string_view kDefaultPage = "VOICE";               // for a page no word names
inline constexpr std::string_view kResumedIntent = "Task view resumed";
inline constexpr std::string_view kRefreshIntent = "Dashboard refresh requested";
inline constexpr std::string_view kExitMessage = "Exit requested; desktop will close on its next poll";

// Ends a due pause, records `text` as last_intent and counts one change at `now`.
void record_ui_activity(api::UiState& ui, std::string_view text, const core::UtcTime& now);

// Carries out an intent that needs the UI state alone (navigate, pause, resume_ui, volume, set_motion,
// refresh, status) and returns its message; none for the intents that reach the voice settings, the
// centre or the exit request. Each ends a due pause first, makes its change, records its message as
// last_intent and counts one change at `now`, also when the value stays the same; a pause it ends counts
// as well. Status records nothing (a due pause still ends). The volume is read and stored in the same
// call, so a change made between a read and a write cannot be lost.
std::optional<std::string> run_ui_intent(api::UiState& ui, const api::ControlIntent& intent,
                                         const core::UtcTime& now);

struct CommandOutcome {
  bool success = false;
  std::string message;
};

// A stop or its release as the centre answered it, or the failure's message; only the answer that
// confirms the request succeeds.
CommandOutcome stop_outcome(const std::expected<sync::ControlStateResponse, std::string>& reply);
CommandOutcome resume_outcome(const std::expected<sync::ControlStateResponse, std::string>& reply);

// A sync's counts, failed when the push reported an error; or the failure's text with its causes.
CommandOutcome sync_outcome(const std::expected<api::SyncNowResponse, std::string>& sync);

// "Voice listening", "Voice muted", ...
std::string voice_message(api::VoiceState state);

// Whether a voice intent has to ask the centre for a session: it leaves listening on and unmuted (as
// the toggled settings show, or as set_voice asks) and the snapshot has no session available.
bool needs_voice_session(const api::ControlIntent& intent, const api::VoiceSnapshot& snapshot);

}  // namespace kiv::control
