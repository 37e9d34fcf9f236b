#pragma once
// Task worktrees: a linked Git worktree per task, on a branch of its own, in a directory named by the
// task id under the worktree root; their listing and removal, confined to that root.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-api/agent.hpp"
#include "kiv-core/error.hpp"

namespace kiv::agents {

// ASCII letters lower-cased, digits and "_" kept, every other character (each non-ASCII one too)
// one "-"; "-" at both ends removed; "agent" when nothing is left.
std::string slugify_worktree_name(std::string_view name);

// kWorktreeBranchPrefix and the slug of the worktree name when there is one (also an empty one), else of the
// task id.
std::string worktree_branch(std::string_view task_id, const std::optional<std::string>& worktree_name);

// Not empty, not "." or "..", no "/" and no NUL: the task id can name a directory of the root.
bool is_single_path_component(std::string_view task_id);

// Where a task runs, and the worktree made for it, if any.
struct TaskWorkspace {
  std::filesystem::path dir;
  std::optional<api::WorktreeInfo> worktree;
};

// A worktree of the repository holding `workspace`, at root/<task id> on worktree_branch(), made from
// HEAD. A workspace in no repository (or where git fails or prints nothing) is returned itself, with
// no worktree. Failures, before anything is made unless said: "workspace does not exist: {workspace}";
// "task id is not a single path component: {id}"; "workspace already exists: {dir}" (anything there,
// a dangling link too); "could not create {parent}" over the cause; "could not create worktree for
// task {id}" over git's failure (the parent stays).
boost::asio::awaitable<core::Result<TaskWorkspace>> create_task_worktree(
    std::filesystem::path workspace, std::filesystem::path root, std::string task_id,
    std::optional<std::string> worktree_name);

// The worktrees directly under `root`, ordered by path component by component: each entry that is a
// real directory inside the root (not a symbolic link), has a ".git" and where git answers. `repo` is
// the repository the worktree was made from (the one holding git's common directory), `branch` the
// checked-out branch ("" when git names none). A missing root gives none. Failures: "could not read
// {root}" over the cause, or the failure to read one entry.
boost::asio::awaitable<core::Result<std::vector<api::WorktreeInfo>>> list_worktrees(
    std::filesystem::path root);

// The prefix of every branch kiv makes for a worktree.
inline constexpr std::string_view kWorktreeBranchPrefix = "kiv/agent-";

// "worktree remove --force" of the listed path, in the repository recorded when kiv made the worktree
// (else the listed one), then "branch -D" of the recorded branch when it is one kiv made; its outcome
// is ignored. The branch checked out in the worktree now is never deleted for being there: it may be
// the user's. Failure: "could not remove worktree {path}" over git's; no branch is then touched.
boost::asio::awaitable<core::Status> remove_task_worktree(api::WorktreeInfo listed,
                                                          std::optional<api::WorktreeInfo> recorded);

}  // namespace kiv::agents
