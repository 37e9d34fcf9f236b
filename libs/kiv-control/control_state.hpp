#pragma once
// The one-line text of the UI state that the status command shows.

#include <string>

#include "kiv-api/ui.hpp"

namespace kiv::control {

// "page VOICE · running · volume 70% · motion full"; a timed pause reads "paused until 14:05:09 UTC".
std::string format_control_state(const api::UiState& ui);

}  // namespace kiv::control
