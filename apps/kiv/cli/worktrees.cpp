// kiv worktrees: the Git worktrees the local service made for tasks.

#include <fmt/format.h>

#include <vector>

#include "cli/agent_commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Status> run_command(const Worktrees&, const Cli&) {
  auto listed = co_await local_call<std::vector<api::WorktreeInfo>>("GET", "/v1/worktrees");
  if (!listed) co_return core::fail(std::move(listed.error()));
  if (listed->empty()) {
    write_out("no managed worktrees\n");
    co_return core::Status{};
  }
  std::string out;
  for (const auto& worktree : *listed)
    out += terminal_safe(fmt::format("{} [{}] -> {}\n", worktree.repo, worktree.branch, worktree.path));
  write_out(out);
  co_return core::Status{};
}

}  // namespace kiv::cli
