// kiv agent-login: the managed OpenCode's own interactive login, with its credentials kept in the
// managed root's isolated directories, where the service's tasks find them.

#include "cli/commands.hpp"
#include "cli/process_end.hpp"
#include "kiv-agents/managed_install.hpp"
#include "kiv-agents/settings.hpp"
#include "kiv-home/home_dir.hpp"
#include "process/child.hpp"

namespace kiv::cli {

// Runs the managed binary as a child on this terminal and turns its exit into the command's
// result. Without an installed copy nothing is started.
boost::asio::awaitable<core::Status> run_command(const AgentLogin&, const Cli&) {
  auto home = home::home_dir();
  if (!home) co_return core::fail(std::move(home.error()));
  auto install = agents::load_managed_install(agents::managed_agent_dir(*home));
  if (!install) co_return core::fail(std::move(install.error()));
  // Two layers: the check above catches a failed load, this one a load that worked but found no
  // installation.
  if (!*install)
    co_return core::fail(core::Error("no managed OpenCode installed; run `kiv agent-install` first"));
  write_out("Starting managed OpenCode login (system installation untouched)\u2026\n");
  // The child writes to the same terminal directly, so the notice must be out before it starts.
  flush_output();

  process::Command command;
  command.program = (*install)->binary;
  command.args = {"--standalone", "auth", "login"};
  command.env = agents::opencode_child_env((*install)->root);
  command.cwd = std::filesystem::path((*install)->root);
  // All three streams are inherited because the login is a dialogue with the user.
  command.in = process::Stdio::inherit;
  command.out = process::Stdio::inherit;
  command.err = process::Stdio::inherit;
  auto child = process::spawn(command);
  if (!child) {
    co_return core::fail(
        core::Error(child.error().message()).context("could not start managed OpenCode login"));
  }
  auto status = child->wait();
  if (!status) {
    co_return core::fail(
        core::Error(status.error().message()).context("could not wait for managed OpenCode login"));
  }
  // The child ran but did not succeed; failures to start or to wait were reported above.
  if (!status->success()) co_return core::fail("managed OpenCode login exited with {}", status->text());
  co_return core::Status{};
}

}  // namespace kiv::cli
