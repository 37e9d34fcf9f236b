// kiv agent-tasks: the most recently updated tasks of the local service.

#include <vector>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/style.hpp"
#include "cli/terminal_text.hpp"
#include "kiv-core/text.hpp"

namespace kiv::cli {

namespace {

// Widths 34, 10 and 12 with a blank after each put the workspace at column 60. It comes last and
// unpadded, so its length shifts nothing.
std::string task_row(std::string_view task, std::string_view status, std::string_view agent,
                     std::string_view workspace) {
  return core::pad_right(task, 34) + " " + core::pad_right(status, 10) + " " + core::pad_right(agent, 12) +
         " " + std::string(workspace) + "\n";
}

}  // namespace

boost::asio::awaitable<core::Status> run_command(const AgentTasks& command, const Cli&) {
  return print_local<std::vector<api::AgentTaskState>>(
      "GET", add_query_param("/v1/agents/tasks", "limit", command.limit), [](const auto& listed) {
        if (listed.empty()) return std::string("no agent tasks yet\n");
        // The headings go through task_row too, which keeps them in line with the rows when a
        // width changes.
        std::string out =
            section_header("agent tasks") + "\n" + task_row("TASK", "STATUS", "AGENT", "WORKSPACE");
        // Only these rows hold text from the service, so only they pass through terminal_safe.
        for (const auto& task : listed)
          out += terminal_safe(
              task_row(task.task_id, json::enum_text(task.status), task.agent_id, task.workspace));
        return out;
      });
}

}  // namespace kiv::cli
