#pragma once
// How the command line's process ends, on every path.

#include <string_view>

namespace kiv::cli {

// Writes the whole text to standard output or standard error.
void write_out(std::string_view text);
void write_err(std::string_view text);
// Hands what standard output holds to the system now, for output that must be seen while a command runs.
void flush_output();

// Flushes both streams, then ends the process at once: the runtime's threads and the sound worker
// may still run, and neither is waited for nor torn down.
[[noreturn]] void end_process(int status);

}  // namespace kiv::cli
