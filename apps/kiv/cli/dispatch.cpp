#include "cli/dispatch.hpp"

#include <variant>

#include "cli/commands.hpp"

namespace kiv::cli {

// Each command's body is an overload of run_command(const Record&, const Cli&) in a file of its own.
boost::asio::awaitable<core::Status> dispatch_command(const Cli& cli) {
  return std::visit([&](const auto& command) { return run_command(command, cli); }, cli.command);
}

}  // namespace kiv::cli
