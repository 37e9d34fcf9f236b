#pragma once
// The process entry of kiv and its run sequence.

#include <boost/asio/awaitable.hpp>

#include "cli/command.hpp"
#include "kiv-core/error.hpp"

namespace kiv::cli {

// What the run sequence calls besides the grammar and the styling. The program passes the start-up
// cue and the dispatcher; a test program passes its own to watch the sequence.
struct EntryParts {
  void (*play_launch_cue)();
  boost::asio::awaitable<core::Status> (*dispatch)(const Cli&);
};

EntryParts program_parts();

// Builds the runtime, then on the main thread: parses the arguments (help, version and refusals end
// here with 0 or 2), decides the styling once, asks for the start-up cue when standard output is a
// terminal, runs the command, and ends the process: 0 on success, 1 after the error line.
[[noreturn]] void cli_main(int argc, char** argv, EntryParts parts);

}  // namespace kiv::cli
