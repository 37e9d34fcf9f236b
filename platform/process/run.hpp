#pragma once
// Running a command to its end and collecting what it printed, within a time limit.

#include <chrono>
#include <optional>
#include <string>

#include "process/child.hpp"

namespace kiv::process {

struct Output {
  ExitStatus status;
  std::string out;  // standard output, when piped
  std::string err;  // standard error, when piped
};

// Starts the command, reads its piped standard output and standard error to their ends and waits
// for it to exit. With a limit, a child (its whole group, when it has one) still running or still
// holding its output open when the limit passes is killed, and the result is
// std::errc::timed_out. Standard input is as the command says (best the null device).
// Blocking: call it from a thread that may wait.
Result<Output> run(const Command& command, std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace kiv::process
