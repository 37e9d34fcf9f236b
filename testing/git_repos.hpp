#pragma once
// Real git repositories for the worktree tests: one commit each, the committer taken from the
// environment, and a plain blocking git for the tests' own looks.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv-core/text.hpp"
#include "process/run.hpp"

namespace kiv::testing {

// Names the committer for every git started from here on, the service's included.
inline void set_git_identity() {
  for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(name, "Kiv Test", 1);
  for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) ::setenv(name, "test@kiv.invalid", 1);
}

struct GitRun {
  int code = -1;
  std::string out;  // trimmed
  std::string err;
};

inline GitRun git_in(const std::filesystem::path& dir, std::vector<std::string> args) {
  process::Command command;
  command.program = "git";
  command.args = {"-C", dir.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.out = process::Stdio::pipe;
  command.err = process::Stdio::pipe;
  auto done = process::run(command);
  if (!done) throw std::runtime_error("git did not run: " + done.error().message());
  return {done->status.code, std::string(core::trim_white_space(done->out)), done->err};
}

// A repository at `dir` with one commit of README.
inline void make_repo(const std::filesystem::path& dir) {
  set_git_identity();
  std::filesystem::create_directories(dir);
  auto must = [&](std::vector<std::string> args) {
    auto run = git_in(dir, args);
    if (run.code != 0) throw std::runtime_error("git failed: " + run.err);
  };
  must({"init", "-q", "-b", "main"});
  std::ofstream(dir / "README") << "kiv\n";
  must({"add", "README"});
  must({"commit", "-q", "-m", "first"});
}

inline std::vector<std::string> branches(const std::filesystem::path& repo) {
  auto listed = git_in(repo, {"branch", "--format=%(refname:short)"}).out;
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < listed.size()) {
    auto end = listed.find('\n', start);
    out.push_back(listed.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace kiv::testing
