#pragma once
// Every git command the service runs: "git -C <dir> ..." as a child process, awaited without blocking
// the event loop, and the changed files of a working tree.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error.hpp"

namespace kiv::agents {

// Where a command runs. A directory a coding agent can write (a task's working tree, a repository an
// earlier task worked in) may carry repository settings of the agent's making, so git runs there with
// "-c core.fsmonitor=false -c core.hooksPath=/dev/null": no fsmonitor program and no hook is started
// on the service's behalf. That leaves the filter drivers a repository can name: commands that read
// or write file contents (status, checkout) go through a GitView (git_view.hpp) instead.
enum class GitPlace : std::uint8_t { owned, agent_writable };

inline constexpr std::size_t kMaxGitOutput = 1024 * 1024;
inline constexpr std::size_t kMaxGitErrors = 64 * 1024;

// Git reads none of the system's or the user's own settings (GIT_CONFIG_NOSYSTEM, GIT_CONFIG_GLOBAL
// of /dev/null): they too may name programs (filters, an fsmonitor) that would then run over what an
// agent wrote.
//
// Standard input empty, the rest of the environment and the current directory inherited, no time
// limit. The standard output, decoded as UTF-8 (invalid sequences replaced) and trimmed of white
// space; at most kMaxGitOutput bytes of it are read and at most kMaxGitErrors of the standard error.
// Failures: "could not run git in {dir}" over the start failure; "git {args} failed: {stderr}" (the
// given arguments joined by one blank, the standard error decoded and trimmed), with no cause; "git
// {args} printed more than {kMaxGitOutput} bytes" (git is killed).
boost::asio::awaitable<core::Result<std::string>> run_git(std::filesystem::path dir,
                                                          std::vector<std::string> args, GitPlace place);

// As run_git in an agent-writable place, with `options` (such as a GitView's --git-dir and
// --work-tree) after "-C <dir>" and `more` after `args`; the failure text names `args` alone.
boost::asio::awaitable<core::Result<std::string>> run_git_with(std::filesystem::path dir,
                                                               std::vector<std::string> options,
                                                               std::vector<std::string> args,
                                                               std::vector<std::string> more);

// The changed files of a working tree: the first `max_paths` named, the rest counted.
struct ChangedPaths {
  std::vector<std::string> paths;
  std::size_t more = 0;  // changed paths past the first ones, not named
  bool cut = false;      // git printed more than kMaxStatusOutput; `more` counts what came before
};
inline constexpr std::size_t kMaxChangedPaths = 1000;
inline constexpr std::size_t kMaxStatusOutput = 64 * 1024 * 1024;

// "status --porcelain --ignore-submodules=all" of the directory's working tree against its commit,
// through a GitView (so no filter, fsmonitor or hook of the repository runs); its changed paths, or
// none when git cannot run there or fails. A file changed only in the index counts as changed. The
// output is read as it comes, so the memory held is that of the paths kept; past kMaxStatusOutput
// bytes git is stopped.
boost::asio::awaitable<ChangedPaths> git_status_porcelain(std::filesystem::path dir,
                                                          std::size_t max_paths = kMaxChangedPaths);

// The path of one porcelain status line: the rest from its fourth character on, exactly as git prints
// it (quotes, escapes and a rename's "old -> new" stay). None for a line of three bytes or fewer, or one
// whose fourth byte does not begin a character. Nothing is trimmed: a blank first column is part of the
// status.
std::optional<std::string_view> porcelain_path(std::string_view line);

}  // namespace kiv::agents
