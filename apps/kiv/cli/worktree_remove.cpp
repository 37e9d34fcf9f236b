// kiv worktree-remove: asks the local service to remove one of its worktrees.

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"
#include "json/value.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Status> run_command(const WorktreeRemove& command, const Cli&) {
  api::WorktreeRemoveRequest request;
  request.path = command.path;
  auto removed = co_await local_call<json::Value>("POST", "/v1/worktrees/remove", json::to_text(request));
  if (!removed) co_return core::fail(std::move(removed.error()));
  write_out(terminal_safe("removed worktree " + command.path + "\n"));
  co_return core::Status{};
}

}  // namespace kiv::cli
