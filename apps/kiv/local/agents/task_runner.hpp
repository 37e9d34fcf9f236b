#pragma once
// The two asynchronous tasks every started agent task gets: the runner, which calls the agent and
// writes the task's record, and the event writer, which stores each event of the task and then
// broadcasts it. They meet in the task's event channel, which closes when the runner, the agent's run
// and its output reader have all let go of their senders.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv-api/agent.hpp"
#include "kiv-core/error.hpp"
#include "local/base/agent_hub.hpp"
#include "sqlite/connection.hpp"

namespace kiv::local {

// Writes a copy of `state` with `status`, each given text replacing its member (the others kept) and
// `updated_at` now. `state` itself is left as it is.
core::Status update_task_state(sqlite::Connection& db, const api::AgentTaskState& state,
                               api::AgentTaskStatus status, std::optional<std::string> session_id,
                               std::optional<std::string> result, std::optional<std::string> error);

// Events the writer takes from the channel at once and stores in one transaction.
inline constexpr std::size_t kEventBatch = 256;

// Stores the events in order and gives the stored ones with their row ids; one that cannot be saved
// is left out. Several go in one transaction; when that cannot be committed they are stored one by
// one instead.
std::vector<api::EventRecord> store_agent_events(sqlite::Connection& db,
                                                 const std::vector<api::AgentEvent>& events);

// What the start route hands over for one task.
struct TaskLaunch {
  std::filesystem::path db_path;
  api::AgentTaskState state;  // as first saved
  api::AgentTask task;        // effective id, workspace = the working directory
  AgentHandle agent;
  std::shared_ptr<AgentEventChannel> broadcast;
  std::filesystem::path working_dir;
  std::shared_ptr<LiveTasks> live;       // left by the runner when it ends
  std::shared_ptr<TaskControl> control;  // as `live` gave it: the stop's and a cancel's marks
};

// Starts the event writer, then the runner, on a strand of the task loop (kiv-agents/task_runtime.hpp);
// neither is waited for. The task keeps one replica connection for its whole life, on a thread of its
// own: the writer stores the events through it, and the runner the task's state and its run's record
// (a write that fails is logged). The runner ends once the writer has stored (or dropped) every event
// of the task.
void launch_agent_task(TaskLaunch launch);

}  // namespace kiv::local
