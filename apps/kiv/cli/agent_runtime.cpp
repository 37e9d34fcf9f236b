// kiv agent-runtime: where the local service runs its coding agent, shown or chosen.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/local_client.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"
#include "kiv-agents/installer.hpp"
#include "kiv-agents/managed_install.hpp"
#include "kiv-agents/settings.hpp"
#include "kiv-home/home_dir.hpp"

namespace kiv::cli {

// Without an argument it only reads and prints the setting; with one it checks the word, stores it
// and then has the service reload.
boost::asio::awaitable<core::Status> run_command(const AgentRuntime& command, const Cli&) {
  auto home = home::home_dir();
  if (!home) co_return core::fail(std::move(home.error()));
  const auto root = agents::managed_agent_dir(*home);
  const auto file = *home / "agents" / "runtime";
  const api::AgentRuntime current = agents::load_agent_runtime(root);

  if (!command.runtime) {
    write_out(terminal_safe(
        fmt::format("agent runtime: {} (persisted: {})\n", json::enum_text(current), file.string())));
    co_return core::Status{};
  }
  // Checked before anything is written, so an unknown word leaves the stored setting as it was.
  const auto chosen = api::parse_runtime_setting(*command.runtime);
  if (!chosen) {
    co_return core::fail(
        core::Error::format("unknown runtime `{}`; choose `local` or `docker`", *command.runtime));
  }
  // The stored word is the enum's own text, not the user's input.
  const std::string word(json::enum_text(*chosen));
  // Put in place whole; its directory is not made here.
  if (auto written = agents::write_file_atomically(file, word + "\n"); !written)
    co_return core::fail(std::move(written.error()).context("could not write " + file.string()));

  // The file is already in place at this point. If the call fails, for instance because the
  // service is not running, the command reports an error but the new choice stays stored.
  auto count = co_await local_call<std::uint64_t>("POST", "/v1/agents/reload");
  if (!count) co_return core::fail(std::move(count.error()));
  write_out(fmt::format("agent runtime: {} (reloaded {} adapter(s))\n", word, *count));
  co_return core::Status{};
}

}  // namespace kiv::cli
