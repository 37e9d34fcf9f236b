#pragma once
// A local service's snapshot that fills every list of the dashboard, and the fake players a test
// puts on the PATH.

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/snapshot.hpp"

namespace kiv::desktop::test {

// Five agents and devices (four shown, some ready, some not), thirteen tasks, six titled
// conversations with messages, two transcripts, and the given motion mode in the shared UI state.
DashboardSnapshot full_dashboard(bool low_motion);

// A state of the local service that the view shows in its own words; `file` names its screenshot.
struct ViewState {
  std::string name;
  std::string file;
  DashboardSnapshot snapshot;
};

// The states whose captions, pills and lines are the longest the view makes: the service
// unreachable, the stop with a long error, the voice service offline, listening and a session
// unavailable with a wake phrase of 32 characters, the other voice states, and full lists of long
// names, ids, workspaces and results.
std::vector<ViewState> view_states();

// Scripts named pw-play, paplay and aplay in `dir`, each appending its name and arguments to
// `dir`/calls when started (a probe with "--version" included).
void write_fake_players(const std::filesystem::path& dir);

}  // namespace kiv::desktop::test
