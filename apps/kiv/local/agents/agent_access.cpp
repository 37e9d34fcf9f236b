/*
 * Bounds the replica reads for agent tasks and events, and lists and removes worktrees under one
 * root derived from the home directory. Removal starts from a fresh listing and uses the caller's
 * path only to pick an entry from it, so the tool is handed the listed worktree and never the
 * requested string.
 */
#include "local/agents/agent_access.hpp"

#include <algorithm>

#include "replica/agents.hpp"
#include "replica/errors.hpp"
#include "replica/hlc.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::local {

namespace {

struct PathParts {
  // Kept apart from the parts, since "/a/b" and "a/b" split into the same two.
  bool rooted = false;
  // Views into the caller's string, which must outlive this value.
  std::vector<std::string_view> parts;
  friend bool operator==(const PathParts&, const PathParts&) = default;
};

// For example, "/a//b/./" gives rooted with parts a and b; ".." is kept as an ordinary part, not
// resolved.
PathParts split_path(std::string_view path) {
  PathParts out;
  out.rooted = !path.empty() && (path.front() == '/' || path.front() == '\\');
  while (!path.empty()) {
    auto sep = path.find_first_of("/\\");
    auto part = path.substr(0, sep);
    if (!part.empty() && part != ".") out.parts.push_back(part);
    // Needed to end the loop: npos + 1 wraps to 0, so nothing would be removed from the path.
    if (sep == std::string_view::npos) break;
    path.remove_prefix(sep + 1);
  }
  return out;
}

}  // namespace

core::Result<std::vector<api::AgentTaskState>> read_agent_tasks(sqlite::Connection& db, std::uint64_t limit) {
  return replica::list_agent_tasks(db, bounded(limit, kMaxTaskList));
}

core::Result<std::vector<api::EventRecord>> read_agent_events(sqlite::Connection& db,
                                                              std::string_view task_id, std::int64_t after,
                                                              std::uint64_t limit) {
  return replica::list_agent_events(db, task_id, after, bounded(limit, kMaxEventList), kMaxEventPageBytes);
}

std::filesystem::path managed_worktree_root(const std::filesystem::path& home) {
  return home / "agents" / "opencode" / "workspaces";
}

bool same_path(std::string_view a, std::string_view b) {
  return split_path(a) == split_path(b);
}

boost::asio::awaitable<core::Result<std::vector<api::WorktreeInfo>>> list_managed_worktrees(
    std::filesystem::path home, const WorktreeTool& tool) {
  co_return co_await tool.describe(managed_worktree_root(home));
}

boost::asio::awaitable<core::Result<std::string>> remove_managed_worktree(
    std::filesystem::path home, std::string path, std::vector<api::WorktreeInfo> recorded,
    const WorktreeTool& tool) {
  auto listed = co_await list_managed_worktrees(home, tool);
  if (!listed) co_return core::fail(std::move(listed.error()));
  for (auto& worktree : *listed) {
    if (!same_path(worktree.path, path)) continue;
    std::optional<api::WorktreeInfo> made;
    for (auto& record : recorded) {
      // With several records for one path, the last one wins.
      if (same_path(record.path, worktree.path)) made = std::move(record);
    }
    // Copied first, because the worktree is moved into the removal.
    auto removed_path = worktree.path;
    auto removed = co_await tool.remove(std::move(worktree), std::move(made));
    if (!removed) co_return core::fail(std::move(removed.error()));
    co_return removed_path;
  }
  co_return core::fail(core::Error("worktree is not managed by Kiv"));
}

}  // namespace kiv::local
