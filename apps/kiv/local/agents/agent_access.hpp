#pragma once
// The agent routes' reads of the replica, and the confinement of worktree listing and removal to the
// managed root.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "kiv-api/agent.hpp"
#include "kiv-core/error.hpp"
#include "local/base/limits.hpp"
#include "sqlite/connection.hpp"

namespace kiv::local {

// The most stored payload bytes one page of a task's events carries (the first event always comes).
inline constexpr std::size_t kMaxEventPageBytes = 4 * 1024 * 1024;

// Newest update first, at most min(limit, 500).
core::Result<std::vector<api::AgentTaskState>> read_agent_tasks(sqlite::Connection& db, std::uint64_t limit);
// The task's events with ids above `after`, ascending, at most min(limit, 1000) and within
// kMaxEventPageBytes; one unreadable event fails the whole call.
core::Result<std::vector<api::EventRecord>> read_agent_events(sqlite::Connection& db,
                                                              std::string_view task_id, std::int64_t after,
                                                              std::uint64_t limit);

// What the agent runner knows of git worktrees. Both run git, so both are awaited.
class WorktreeTool {
 public:
  virtual ~WorktreeTool() = default;
  // The worktrees under `root`, sorted by path; a missing root gives none.
  virtual boost::asio::awaitable<core::Result<std::vector<api::WorktreeInfo>>> describe(
      std::filesystem::path root) const = 0;
  // Removes the listed worktree, and the branch kiv made for it as `recorded` says.
  virtual boost::asio::awaitable<core::Status> remove(api::WorktreeInfo listed,
                                                      std::optional<api::WorktreeInfo> recorded) const = 0;
};

// The worktrees made by git (libs/kiv-agents).
const WorktreeTool& git_worktrees();

// home/agents/opencode/workspaces
std::filesystem::path managed_worktree_root(const std::filesystem::path& home);

// Equal as paths: "/" and "\" both separate, repeated and trailing separators and "." components
// make no difference; letters must match exactly.
bool same_path(std::string_view a, std::string_view b);

boost::asio::awaitable<core::Result<std::vector<api::WorktreeInfo>>> list_managed_worktrees(
    std::filesystem::path home, const WorktreeTool& tool);
// Removes the first managed worktree whose path equals `path`, with what was recorded when kiv made a
// worktree at that path (`recorded`, as save_agent_worktree keeps them); nothing outside the managed
// root is ever removed ("worktree is not managed by Kiv"). Gives the removed worktree's listed path.
boost::asio::awaitable<core::Result<std::string>> remove_managed_worktree(
    std::filesystem::path home, std::string path, std::vector<api::WorktreeInfo> recorded,
    const WorktreeTool& tool);

}  // namespace kiv::local
