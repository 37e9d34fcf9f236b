// The agent task routes: start, list, read and cancel.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <shared_mutex>

#include "kiv-agents/command_lines.hpp"
#include "kiv-agents/worktrees.hpp"
#include "kiv-core/text.hpp"
#include "kiv-core/time.hpp"
#include "local/agents/agent_access.hpp"
#include "local/agents/handlers.hpp"
#include "local/agents/task_runner.hpp"
#include "local/base/error.hpp"
#include "replica/agents.hpp"
#include "replica/db.hpp"
#include "replica/errors.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::local {

namespace {

namespace asio = boost::asio;

// How long a cancel waits for the task's runner to have written its ending.
constexpr auto kCancelWait = std::chrono::seconds(10);

template <class... Args>
std::unexpected<LocalApiError> refuse(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(LocalApiError::from_error(core::Error::format(f, std::forward<Args>(args)...)));
}
std::unexpected<LocalApiError> refuse(const core::Error& error) {
  return std::unexpected(LocalApiError::from_error(error));
}

// The agent of that id, or the first registered one without an id; the registry is read-locked only
// for the lookup.
Reply<std::pair<std::string, AgentHandle>> choose_agent(const AgentHub& hub,
                                                        const std::optional<std::string>& id) {
  std::shared_lock lock(hub.agents->mutex);
  const auto& agents = hub.agents->agents;
  if (!id) {
    if (agents.empty()) return refuse("no agent installed; run `kiv agent-install` first");
    return *agents.begin();
  }
  auto it = agents.find(*id);
  if (it == agents.end()) return refuse("unknown agent {}", *id);
  return *it;
}

// Saves the first record unless a task of that id was saved meanwhile: of two starts with one id,
// only one gets through.
core::Status save_new_task(sqlite::Connection& db, const api::AgentTaskState& state,
                           const std::optional<api::WorktreeInfo>& worktree) {
  auto tx = sqlite::Transaction::begin(db, sqlite::Behavior::Immediate);
  if (!tx) return core::fail(replica::db_error("could not save agent task", tx.error()));
  auto existing = replica::get_agent_task(db, state.task_id);
  if (!existing) return core::fail(std::move(existing.error()));
  if (*existing) return core::fail("task {} already exists", state.task_id);
  if (auto saved = replica::save_agent_task(db, state); !saved) return saved;
  if (worktree) {
    if (auto saved = replica::save_agent_worktree(db, *worktree, state.task_id); !saved) return saved;
  }
  if (auto committed = tx->commit(); !committed) {
    return core::fail(replica::db_error("could not save agent task", committed.error()));
  }
  return {};
}

asio::awaitable<Reply<std::optional<api::AgentTaskState>>> find_task(const LocalState& state,
                                                                     const std::string& task_id) {
  co_return from_result(co_await on_replica(
      state, [&](sqlite::Connection& db) { return replica::get_agent_task(db, task_id); }));
}

std::unexpected<LocalApiError> tasks_disabled() {
  return std::unexpected(LocalApiError{std::string(kTasksDisabled), 409});
}

asio::awaitable<Reply<api::AgentTaskState>> start_agent_task(LocalState local, api::AgentTask task) {
  const auto& hub = local.agents;
  if (local.snapshot().stop_active) co_return tasks_disabled();
  if (core::is_blank(task.task_id)) task.task_id = agents::new_task_id();
  auto existing = co_await find_task(local, task.task_id);
  if (!existing) co_return std::unexpected(std::move(existing.error()));
  if (*existing) co_return refuse("task {} already exists", task.task_id);

  auto chosen = choose_agent(hub, task.agent_id);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  auto [agent_id, agent] = std::move(*chosen);

  std::filesystem::path working_dir = task.workspace;
  std::optional<api::WorktreeInfo> made_worktree;
  if (task.worktree) {
    auto made = co_await agents::create_task_worktree(task.workspace, managed_worktree_root(hub.home),
                                                      task.task_id, task.worktree_name);
    if (!made) co_return refuse(made.error());
    working_dir = made->dir;
    made_worktree = std::move(made->worktree);
    task.workspace = core::utf8_lossy(working_dir.string());
  }

  api::AgentTaskState state;
  state.task_id = task.task_id;
  state.agent_id = agent_id;
  state.workspace = task.workspace;
  state.status = api::AgentTaskStatus::Queued;
  state.created_at = core::now_utc();
  state.updated_at = state.created_at;
  if (made_worktree) state.worktree = made_worktree->path;
  // Taken on before it is saved: a stop that came on meanwhile refuses it, one that comes on later
  // finds it.
  auto control = hub.live->add(state.task_id, agent);
  if (!control) co_return tasks_disabled();
  auto saved = co_await on_replica_write(
      local, [&](sqlite::Connection& db) { return save_new_task(db, state, made_worktree); });
  if (!saved) {
    hub.live->remove(control);
    co_return refuse(saved.error());
  }

  TaskLaunch launch{replica::db_path(hub.home), state,    std::move(task),   std::move(agent), hub.events,
                    std::move(working_dir),     hub.live, std::move(control)};
  launch_agent_task(std::move(launch));
  co_return state;
}

// Stops the marked task's run, then waits for its runner to have written the ending.
asio::awaitable<void> stop_and_await_end(CancelTarget marked) {
  co_await stop_task_run(marked.target);
  (void)co_await marked.ended->async_receive(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<Reply<bool>> cancel_agent_task(LocalState local, std::string task_id) {
  using namespace asio::experimental::awaitable_operators;
  const auto& hub = local.agents;
  auto record = co_await find_task(local, task_id);
  if (!record) co_return std::unexpected(std::move(record.error()));
  if (!*record) co_return refuse("unknown task {}", task_id);
  // Marked before anything is stopped: from here on the task ends cancelled, also when its run is
  // just ending by itself. Nothing taken on, or its run over: nothing to stop.
  auto executor = co_await asio::this_coro::executor;
  auto marked = hub.live->cancel(task_id, executor);
  if (!marked) co_return false;
  // The record and the cancelled event are the runner's; once it has ended they are there. A run that
  // does not end within the bound is still marked, and its runner writes the same when it does.
  asio::steady_timer bound(executor, kCancelWait);
  (void)co_await (stop_and_await_end(*marked) || bound.async_wait(asio::as_tuple(asio::use_awaitable)));
  co_return true;
}

}  // namespace

Answer show_tasks(LocalState state, api::ListQuery query) {
  co_return respond(
      co_await on_replica(state, [&](sqlite::Connection& db) { return read_agent_tasks(db, query.limit); }));
}

Answer start_task(LocalState state, api::AgentTask body) {
  co_return respond(co_await start_agent_task(state, std::move(body)));
}

Answer show_task(LocalState state, std::string id) {
  co_return respond(
      co_await on_replica(state, [&](sqlite::Connection& db) -> core::Result<api::AgentTaskState> {
        return found(replica::get_agent_task(db, id), "unknown task");
      }));
}

Answer cancel_task(LocalState state, std::string id) {
  co_return respond(co_await cancel_agent_task(state, std::move(id)));
}

}  // namespace kiv::local
