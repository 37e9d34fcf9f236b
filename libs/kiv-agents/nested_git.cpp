/*
 * Walks a workspace for .git entries and turns the difference between two such walks into readable
 * notes. The walk yields a set of relative paths plus a flag for an early stop. The notes come
 * from comparing the set taken before a run with the one taken after it.
 */
#include "kiv-agents/nested_git.hpp"

#include <fmt/format.h>

#include "kiv-core/text.hpp"

namespace kiv::agents {

namespace fs = std::filesystem;

namespace {

// Links are not followed, so a link to an empty directory is not one; a failed look also answers
// false, which keeps the entry in the result.
bool is_empty_directory(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::directory && !ec &&
         fs::is_empty(entry.path(), ec) && !ec;
}

}  // namespace

NestedGits find_nested_gits(const fs::path& workspace) {
  NestedGits found;
  std::error_code ec;
  fs::recursive_directory_iterator it(workspace, fs::directory_options::skip_permission_denied, ec);
  if (ec) return found;
  std::size_t looked = 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      // An entry that went away or cannot be read: on with the next one.
      ec.clear();
      continue;
    }
    // Exactly kMaxWalkEntries entries still count as a whole walk; the next one sets the flag.
    if (++looked > kMaxWalkEntries) {
      found.cut = true;
      break;
    }
    const auto& path = it->path();
    // Matches by name alone, so a .git file or link counts too.
    if (path.filename() != ".git") continue;
    it.disable_recursion_pending();
    // An empty directory at the top is where a container was given an empty .git; git takes it for none.
    if (it.depth() == 0 && is_empty_directory(*it)) continue;
    if (found.paths.size() == kMaxNestedGits) {
      found.cut = true;
      break;
    }
    found.paths.insert(core::utf8_lossy(path.lexically_relative(workspace).string()));
  }
  return found;
}

std::vector<std::string> nested_git_notes(const NestedGits& before, const NestedGits& after) {
  std::vector<std::string> notes;
  std::size_t more = 0;
  for (const auto& path : after.paths) {
    if (before.paths.contains(path)) continue;
    if (notes.size() < kMaxNestedGitNotes) {
      notes.push_back(fmt::format(
          "the agent wrote {}: git on the host, run in that directory, would take its settings and hooks",
          path));
    } else {
      // With 23 new paths, 20 get their own note and this reaches 3.
      ++more;
    }
  }
  if (more > 0) notes.push_back(fmt::format("the agent wrote {} more nested .git entries", more));
  if (after.cut) {
    notes.push_back(fmt::format(
        "the workspace was not searched whole for nested .git entries (past {} entries)", kMaxWalkEntries));
  }
  return notes;
}

}  // namespace kiv::agents
