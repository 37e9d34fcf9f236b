// kiv agent-cancel: asks the local service to stop a task.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Status> run_command(const AgentCancel& command, const Cli&) {
  auto cancelled = co_await local_call<bool>("POST", task_path(command.task_id, "/cancel"));
  if (!cancelled) co_return core::fail(std::move(cancelled.error()));
  write_out(terminal_safe(
      *cancelled ? fmt::format("task {} cancelled\n", command.task_id)
                 : fmt::format("task {} was not running (already finished or unknown)\n", command.task_id)));
  co_return core::Status{};
}

}  // namespace kiv::cli
