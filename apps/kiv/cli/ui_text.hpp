#pragma once
// The ui command's control phrases and its two panels.

#include <string>

#include "cli/command.hpp"
#include "kiv-api/ui.hpp"

namespace kiv::cli {

// The phrase the service's control parser is given for a sub-command (not for status).
std::string ui_phrase(const UiCommand& command);

// "kiv control" with page, pause, volume, motion and revision; each line ended.
std::string ui_status_panel(const api::UiState& ui);
// "kiv control" with intent, result, detail and the state line; each line ended.
std::string ui_result_panel(const api::ControlResult& result);

}  // namespace kiv::cli
