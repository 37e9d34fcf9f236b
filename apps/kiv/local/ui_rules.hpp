#pragma once
// The rules of the shared UI state: its first value, the end of a timed pause and patches.

#include <optional>
#include <string>
#include <string_view>

#include "kiv-api/ui.hpp"
#include "kiv-core/time.hpp"

namespace kiv::local {

inline constexpr std::string_view kPauseElapsedIntent = "Pause timer elapsed; task view resumed";

// Page "VOICE", not paused, full motion, volume 70, revision 0, updated at `now`.
api::UiState new_ui_state(const core::UtcTime& now);

// The page id ("VOICE", "TASKS", "AGENTS", "MEMORY", "DEVICES", "POWER", "CONVERSATION") of a page
// word or one of its synonyms, trimmed and with ASCII case ignored; none for any other word.
std::optional<std::string> canonical_page(std::string_view word);

// Ends a pause whose end is at or before `now`; true when it did.
bool expire_pause(api::UiState& ui, const core::UtcTime& now);

// Applies the members present; true when something changed or an exit acknowledgement matched (the
// revision then goes up by one, saturating, and updated_at becomes `now`). last_intent is untouched.
bool apply_patch(api::UiState& ui, const api::UiStatePatch& patch, const core::UtcTime& now);

// Adds one to the revision (staying at the maximum) and stamps `now`.
void advance_revision(api::UiState& ui, const core::UtcTime& now);

}  // namespace kiv::local
