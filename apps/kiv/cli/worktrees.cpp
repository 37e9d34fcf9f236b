// kiv worktrees: the Git worktrees the local service made for tasks.

#include <fmt/format.h>

#include <vector>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Status> run_command(const Worktrees&, const Cli&) {
  return print_local<std::vector<api::WorktreeInfo>>("GET", "/v1/worktrees", [](const auto& listed) {
    std::string out = listed.empty() ? "no managed worktrees\n" : "";
    for (const auto& worktree : listed)
      out += terminal_safe(fmt::format("{} [{}] -> {}\n", worktree.repo, worktree.branch, worktree.path));
    return out;
  });
}

}  // namespace kiv::cli
