/*
 * Runs a shell command in a detached tmux session and reads the pane back with its colours. The
 * socket name and directory set in the constructor go into each tmux call, so kill-server in the
 * destructor ends this server.
 */
#include "tmux.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

namespace kiv::cli::test {

namespace {
constexpr const char* kTmux = "/usr/bin/tmux";
}

Tmux::Tmux() : socket_("kiv-cli-test-" + std::to_string(::getpid())) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kiv-tmux-XXXXXX").string();
  dir_ = ::mkdtemp(pattern.data());
}
Tmux::~Tmux() {
  tmux({"kill-server"});
  std::filesystem::remove_all(dir_);
}

bool Tmux::installed() {
  return std::filesystem::exists(kTmux);
}

std::string Tmux::run(const std::string& command, int columns, int rows) {
  const auto done = "done-" + std::to_string(++runs_);
  const auto pane = "p" + std::to_string(runs_);
  // The command's shell signals the channel once the command has ended, then `exec cat` keeps the
  // pane open; without it the session would close before capture-pane reads it.
  auto started =
      tmux({"new-session", "-d", "-s", pane, "-x", std::to_string(columns), "-y", std::to_string(rows),
            command + "; tmux -L " + socket_ + " wait-for -S " + done + "; exec cat"});
  EXPECT_EQ(started.status, 0) << started.err;
  EXPECT_EQ(tmux({"wait-for", done}).status, 0);
  auto captured = tmux({"capture-pane", "-p", "-e", "-t", pane});
  EXPECT_EQ(captured.status, 0) << captured.err;
  return captured.out;
}

Ran Tmux::tmux(std::vector<std::string> args) {
  args.insert(args.begin(), {"-L", socket_, "-f", "/dev/null"});
  return run_program(kTmux, args, {"PATH=/usr/bin:/bin", "TMUX_TMPDIR=" + dir_.string()});
}

}  // namespace kiv::cli::test
