#pragma once
// A local service's snapshot that fills every list of the dashboard, and the fake players a test
// puts on the PATH.

#include <filesystem>
#include <string>

#include "desktop/snapshot.hpp"

namespace kiv::desktop::test {

// Five agents and devices (four shown, some ready, some not), thirteen tasks, six titled
// conversations with messages, two transcripts, and the given motion mode in the shared UI state.
DashboardSnapshot full_dashboard(bool low_motion);

// Scripts named pw-play, paplay and aplay in `dir`, each appending its name and arguments to
// `dir`/calls when started (a probe with "--version" included).
void write_fake_players(const std::filesystem::path& dir);

}  // namespace kiv::desktop::test
