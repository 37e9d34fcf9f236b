#pragma once
// The one dispatcher: runs the parsed subcommand to its end.

#include <boost/asio/awaitable.hpp>

#include "cli/command.hpp"
#include "kiv-core/error.hpp"

namespace kiv::cli {

// Runs the command of `cli` on the calling thread, writing its own output, and yields success or its
// error. The same `cli` reaches the command's body, which reads its record and the global options
// from it. It never prints the error and never ends the process: the entry does both.
boost::asio::awaitable<core::Status> dispatch_command(const Cli& cli);

}  // namespace kiv::cli
