#pragma once
// The console panel: a short terminal-style report, one "> " line per fact, about the part of the
// system the page stands for.

#include <string>
#include <string_view>

#include "desktop/snapshot.hpp"

namespace kiv::desktop {

// The page name is compared exactly: "TASKS", "POWER" and "SETTINGS", "AGENTS", "MEMORY",
// "DEVICES" have their reports; any other name shows the conversation. Lines are joined by "\n".
std::string build_console_text(const DashboardSnapshot& snapshot, std::string_view page);

}  // namespace kiv::desktop
