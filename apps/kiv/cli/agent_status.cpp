// kiv agent-status: one task's whole record, as indented JSON.

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"
#include "json/writer.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Status> run_command(const AgentStatus& command, const Cli&) {
  return print_local<api::AgentTaskState>("GET", task_path(command.task_id), [](const auto& state) {
    return terminal_safe(json::indent_compact_text(json::to_text(state)) + "\n");
  });
}

}  // namespace kiv::cli
