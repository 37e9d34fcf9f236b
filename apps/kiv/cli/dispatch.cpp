#include "cli/dispatch.hpp"

#include <variant>

#include "cli/agent_commands.hpp"
#include "cli/commands.hpp"

namespace kiv::cli {

namespace {

// Each command's body is an overload of run_command(const Record&, const Cli&) in a file of its own;
// this one stands in for the bodies that are not there yet.
template <class C>
boost::asio::awaitable<core::Status> run_command(const C&, const Cli&) {
  co_return core::fail(core::Error("not built yet"));
}

}  // namespace

boost::asio::awaitable<core::Status> dispatch_command(const Cli& cli) {
  return std::visit([&](const auto& command) { return run_command(command, cli); }, cli.command);
}

}  // namespace kiv::cli
