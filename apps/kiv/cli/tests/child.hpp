#pragma once
// A program run to its end with its standard output and error each on a pipe or on a terminal of
// its own (a pseudo-terminal in raw mode, so the bytes arrive as written).

#include <chrono>
#include <string>
#include <vector>

#include "testing/event_deadline.hpp"

namespace kiv::cli::test {

enum class Terminal { none, out, err };

struct Ran {
  int status = -1;  // the exit status; -1 when the program did not end by itself within the time limit
  std::string out;
  std::string err;
};

// Only a program that does not end reaches it.
inline constexpr std::chrono::seconds kRunLimit = kiv::testing::kEventDeadline;

// `env` is the child's whole environment ("NAME=value"); its standard input is /dev/null. A child
// still running after `limit` is killed.
Ran run_program(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env, Terminal terminal = Terminal::none,
                std::chrono::milliseconds limit = kRunLimit);

}  // namespace kiv::cli::test
