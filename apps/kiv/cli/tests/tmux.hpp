#pragma once
// A real terminal emulator: tmux runs a program in a pane; the pane's contents, with their
// attributes, show what a person at the terminal sees.

#include <filesystem>
#include <string>
#include <vector>

#include "child.hpp"

namespace kiv::cli::test {

class Tmux {
 public:
  Tmux();
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  static bool installed();

  // Runs `command` (a shell command line) in a fresh pane of `columns` by `rows` and returns the
  // pane's text with its colours, once the command has ended.
  std::string run(const std::string& command, int columns = 160, int rows = 12);

 private:
  Ran tmux(std::vector<std::string> args);

  std::filesystem::path dir_;  // its own socket directory, removed with it
  std::string socket_;
  int runs_ = 0;
};

}  // namespace kiv::cli::test
