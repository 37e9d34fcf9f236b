// kiv agent-install: a private, isolated OpenCode managed by kiv; the system's own stays untouched.

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"
#include "kiv-agents/installer.hpp"
#include "kiv-home/home_dir.hpp"

namespace kiv::cli {

// A private copy of OpenCode under the home's agents/opencode, from --from or the first on PATH.
boost::asio::awaitable<core::Status> run_command(const AgentInstall& command, const Cli&) {
  auto home = home::home_dir();
  if (!home) co_return core::fail(std::move(home.error()));
  std::optional<std::filesystem::path> source;
  if (command.from) source = std::filesystem::path(*command.from);
  if (!source) source = agents::find_opencode_on_path();
  if (!source) co_return core::fail(core::Error("no OpenCode found on PATH; pass --from /path/to/opencode"));

  const auto root = agents::managed_agent_dir(*home);
  auto install = agents::install_managed_opencode(*source, root);
  if (!install) co_return core::fail(std::move(install.error()));
  write_out(terminal_safe(fmt::format("installed {} from {}\nbinary: {}\nconfig: {}\nmanaged root: {}\n",
                                      install->version, install->source, install->binary,
                                      (root / "config" / "opencode.json").string(), root.string())));
  write_out(
      "\nThe system OpenCode installation was not modified.\n"
      "Next: run `kiv agent-login` to authenticate this managed instance.\n");
  co_return core::Status{};
}

}  // namespace kiv::cli
