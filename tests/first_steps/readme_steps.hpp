#pragma once
// The commands of the README's "First steps", read from the README itself: the fenced blocks between
// that heading and the next one, each opened by a line "# terminal N" naming the terminal it is typed
// in.

#include <string>
#include <utility>
#include <vector>

namespace kiv::first_steps::test {

struct Step {
  int terminal = 0;
  std::string command;         // one command line, continuation lines joined
  bool until_stopped = false;  // marked "# until Ctrl-C": runs until the test ends it
  bool background = false;     // ends in "&" (taken off): runs beside the terminal's next commands
};

// Throws std::runtime_error when the section is missing, holds no block, or a block names no terminal.
std::vector<Step> first_steps(const std::string& readme);

// `command` with every `from` replaced by its `to`.
std::string substituted(std::string command, const std::vector<std::pair<std::string, std::string>>& with);

// The text a `kiv send` command sends (its words after `send`, options and their values left out);
// empty for any other command.
std::string sent_text(const std::string& command);

}  // namespace kiv::first_steps::test
