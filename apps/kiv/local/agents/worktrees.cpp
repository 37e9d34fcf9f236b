// The worktree routes: the managed task worktrees listed, and one of them removed.

#include "kiv-agents/worktrees.hpp"

#include "local/agents/agent_access.hpp"
#include "local/agents/handlers.hpp"
#include "local/base/error.hpp"
#include "local/base/state.hpp"
#include "replica/agents.hpp"

namespace kiv::local {

namespace {

// Hands listing and removal on to the git functions of kiv-agents. It has no members, so
// concurrent requests can share one const instance.
class GitWorktrees final : public WorktreeTool {
 public:
  boost::asio::awaitable<core::Result<std::vector<api::WorktreeInfo>>> describe(
      std::filesystem::path root) const override {
    co_return co_await agents::list_worktrees(std::move(root));
  }
  boost::asio::awaitable<core::Status> remove(api::WorktreeInfo listed,
                                              std::optional<api::WorktreeInfo> recorded) const override {
    co_return co_await agents::remove_task_worktree(std::move(listed), std::move(recorded));
  }
};

}  // namespace

const WorktreeTool& git_worktrees() {
  // Built at the first call and kept until the process exits, so the reference stays valid while a
  // handler is suspended.
  static const GitWorktrees tool;
  return tool;
}

Answer show_worktrees(LocalState state) {
  co_return respond(co_await list_managed_worktrees(state.home, git_worktrees()));
}

Answer remove_worktree(LocalState state, api::WorktreeRemoveRequest body) {
  // The records are read before anything is removed, since the removal takes them as input; a
  // failed read ends the request with the worktrees untouched.
  auto recorded =
      co_await on_replica(state, [](sqlite::Connection& db) { return replica::list_agent_worktrees(db); });
  if (!recorded) co_return LocalApiError::from_error(recorded.error()).into_response();
  // `body.path` is not moved here because the reply still needs it. On failure the handler returns
  // before the delete below, so the record stays with its worktree.
  auto removed =
      co_await remove_managed_worktree(state.home, body.path, std::move(*recorded), git_worktrees());
  if (!removed) co_return LocalApiError::from_error(removed.error()).into_response();
  // The worktree is gone; a record left behind would only name a path that is free again.
  (void)co_await on_replica_write(
      state, [&](sqlite::Connection& db) { return replica::delete_agent_worktree(db, *removed); });
  co_return json_reply(api::WorktreeRemoved{std::move(body.path)});
}

}  // namespace kiv::local
