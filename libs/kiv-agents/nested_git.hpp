#pragma once
// The .git entries inside a workspace, its own at the top among them. Each one is a repository to git:
// git run on the host in that directory takes its settings and hooks, whoever wrote them. A container
// is given its workspace's own .git read-only (or an empty one where it has none), but it can still make
// new ones below it; those are found by looking before and after the run.

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace kiv::agents {

inline constexpr std::size_t kMaxWalkEntries = 1'000'000;
inline constexpr std::size_t kMaxNestedGits = 1000;

struct NestedGits {
  std::set<std::string> paths;  // relative to the workspace, in path order
  bool cut = false;             // the walk stopped at kMaxWalkEntries or kMaxNestedGits
};

// Walks the workspace without following links and without entering a .git, looking at no more than
// kMaxWalkEntries entries; what cannot be read is passed over, and so is an empty directory at the top
// (the mount point of the empty .git a container was given, which git takes for none).
NestedGits find_nested_gits(const std::filesystem::path& workspace);

// The progress notes for what `after` holds and `before` did not: one for each of the first
// kMaxNestedGitNotes, one for the count of the rest, and one when the walk after the run was cut.
inline constexpr std::size_t kMaxNestedGitNotes = 20;
std::vector<std::string> nested_git_notes(const NestedGits& before, const NestedGits& after);

}  // namespace kiv::agents
