// kiv agent-task: a coding task handed to the local service's agent.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"
#include "kiv-core/uuid.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Status> run_command(const AgentTask& command, const Cli&) {
  api::AgentTask task;
  // The id is made on this side, before the service has seen the task.
  task.task_id = core::new_id().to_string();
  task.agent_id = command.agent;
  task.project_id = command.project;
  task.workspace = command.workspace;
  // The words of the command line become one text with single blanks: "fix", "the", "test" gives
  // "fix the test".
  task.instructions = fmt::format("{}", fmt::join(command.instructions, " "));
  task.timeout_seconds = command.timeout;
  task.worktree = command.worktree;
  task.worktree_name = command.worktree_name;

  auto state = co_await local_call<api::AgentTaskState>("POST", "/v1/agents/tasks", json::to_text(task));
  if (!state) co_return core::fail(std::move(state.error()));
  // Every value shown comes from the service's answer and not from the request, so the agent and
  // workspace are those it reports for the task.
  write_out(terminal_safe(fmt::format(
      "task {} queued on {} (status: {})\nworkspace: {}\n"
      "follow progress: kiv agent-events --follow {}\n",
      state->task_id, state->agent_id, json::enum_text(state->status), state->workspace, state->task_id)));
  co_return core::Status{};
}

}  // namespace kiv::cli
