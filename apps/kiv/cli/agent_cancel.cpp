// kiv agent-cancel: asks the local service to stop a task.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Status> run_command(const AgentCancel& command, const Cli&) {
  return print_local<bool>("POST", task_path(command.task_id, "/cancel"), [&command](bool cancelled) {
    return terminal_safe(
        cancelled ? fmt::format("task {} cancelled\n", command.task_id)
                  : fmt::format("task {} was not running (already finished or unknown)\n", command.task_id));
  });
}

}  // namespace kiv::cli
