/*
 * Settles what an earlier service process left in the local database, in a fixed order: processes
 * and containers first, then the task records, the run records last. A database error returns at
 * once, so run records not yet dropped are still there for a later call.
 */
#include "local/agents/task_recovery.hpp"

#include "kiv-agents/opencode_agent.hpp"
#include "kiv-core/time.hpp"
#include "local/agents/task_runner.hpp"
#include "process/group_mark.hpp"
#include "replica/agents.hpp"
#include "replica/db.hpp"

namespace kiv::local {

core::Result<std::size_t> end_interrupted_tasks(const std::filesystem::path& home) {
  auto db = replica::open_local_db(replica::db_path(home));
  if (!db) return core::fail(std::move(db.error()));
  auto runs = replica::list_agent_runs(*db);
  if (!runs) return core::fail(std::move(runs.error()));
  for (const auto& run : *runs) {
    // A run may have recorded only a container, which leaves no group to kill.
    if (run.process_group > 0) {
      (void)process::kill_marked_group(process::GroupMark{static_cast<pid_t>(run.process_group),
                                                          static_cast<std::uint64_t>(run.process_started),
                                                          run.boot_id});
    }
    // The docker client's end leaves its container running.
    if (run.container) agents::remove_agent_container(*run.container);
  }
  auto tasks = replica::list_unfinished_agent_tasks(*db);
  if (!tasks) return core::fail(std::move(tasks.error()));
  const std::string why(kServiceStoppedWhileRunning);
  for (const auto& task : *tasks) {
    // Event before state: if the state write fails, the task stays unfinished and a later call
    // picks it up again, at the cost of a second `failed` event.
    api::AgentEvent failed = api::AgentFailed{task.task_id, why, core::now_utc()};
    if (auto saved = replica::save_agent_event(*db, failed); !saved)
      return core::fail(std::move(saved.error()));
    if (auto saved =
            update_task_state(*db, task, api::AgentTaskStatus::Failed, std::nullopt, std::nullopt, why);
        !saved)
      return core::fail(std::move(saved.error()));
  }
  for (const auto& run : *runs) {
    if (auto dropped = replica::delete_agent_run(*db, run.task_id); !dropped)
      return core::fail(std::move(dropped.error()));
  }
  return tasks->size();
}

}  // namespace kiv::local
