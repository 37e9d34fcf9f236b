#pragma once
// Agent tasks and their events, kept on this device only (never queued or sent to the centre).

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-api/agent.hpp"
#include "kiv-core/error.hpp"
#include "sqlite/connection.hpp"

namespace kiv::replica {

// Inserts the task, or replaces the status, time and state of the one with the same id;
// "could not save agent task".
core::Status save_agent_task(sqlite::Connection& db, const api::AgentTaskState& task);
// "invalid saved agent task" for a stored state that does not read.
core::Result<std::optional<api::AgentTaskState>> get_agent_task(sqlite::Connection& db,
                                                                std::string_view task_id);
// Latest update first; "invalid saved agent task".
core::Result<std::vector<api::AgentTaskState>> list_agent_tasks(sqlite::Connection& db, std::int64_t limit);

// Stores the event and returns its row id, higher than every id before it; "could not save agent event".
core::Result<std::int64_t> save_agent_event(sqlite::Connection& db, const api::AgentEvent& event);
// One task's events with ids above `after`, oldest first, at most `limit`, and no more once the stored
// payloads would pass `max_bytes` (the first event always comes); "invalid saved agent event".
core::Result<std::vector<api::EventRecord>> list_agent_events(
    sqlite::Connection& db, std::string_view task_id, std::int64_t after, std::int64_t limit,
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// What a running task's agent started, kept while the run lasts: its process group (0 when none was
// marked), the group leader's start in clock ticks after boot and that boot's id, and its container.
// A row of agent_task_runs, read by member order.
struct AgentRunRow {
  std::string task_id;
  std::int64_t process_group = 0;
  std::int64_t process_started = 0;
  std::string boot_id;
  std::optional<std::string> container;
};
// "could not save agent run" / "could not delete agent run".
core::Status save_agent_run(sqlite::Connection& db, const AgentRunRow& run);
core::Result<std::vector<AgentRunRow>> list_agent_runs(sqlite::Connection& db);
core::Status delete_agent_run(sqlite::Connection& db, std::string_view task_id);
// The tasks whose last record says "queued" or "running".
core::Result<std::vector<api::AgentTaskState>> list_unfinished_agent_tasks(sqlite::Connection& db);

// The worktrees the service made, as it made them: the repository, the path and the branch kiv
// created. Inserted with the task that got it ("could not save agent worktree"), removed with the
// worktree.
core::Status save_agent_worktree(sqlite::Connection& db, const api::WorktreeInfo& worktree,
                                 std::string_view task_id);
core::Result<std::vector<api::WorktreeInfo>> list_agent_worktrees(sqlite::Connection& db);
core::Status delete_agent_worktree(sqlite::Connection& db, std::string_view path);

}  // namespace kiv::replica
