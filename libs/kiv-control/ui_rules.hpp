#pragma once
// The rules of the shared UI state: its first value, the end of a timed pause, patches and the exit
// request. Every change raises the revision by one (saturating) and stamps the time of the change.

#include <string_view>

#include "kiv-api/ui.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"

namespace kiv::control {

inline constexpr std::string_view kPauseElapsedIntent = "Pause timer elapsed; task view resumed";
inline constexpr std::string_view kExitRequestedIntent = "Exit requested; desktop will close";

// Page "VOICE", not paused, full motion, volume 70, revision 0, updated at `now`.
api::UiState new_ui_state(const core::UtcTime& now);

// Ends a timed pause whose end is at or before `now`; true when it did.
bool expire_pause(api::UiState& ui, const core::UtcTime& now);

// Applies the members present; true when something changed or an exit acknowledgement matched (the
// revision then goes up by one, saturating, and updated_at becomes `now`). last_intent is untouched.
bool apply_patch(api::UiState& ui, const api::UiStatePatch& patch, const core::UtcTime& now);

// Asks the dashboard to close: `id` replaces any pending request. A due pause is left to end later.
void request_exit(api::UiState& ui, const core::Uuid& id, const core::UtcTime& now);

// Adds one to the revision (staying at the maximum) and stamps `now`.
void advance_revision(api::UiState& ui, const core::UtcTime& now);

}  // namespace kiv::control
