#include "kiv-agents/git.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kiv-agents/git_view.hpp"
#include "kiv-core/text.hpp"
#include "process/async_run.hpp"

namespace kiv::agents {

namespace {

process::Command git_command(const std::filesystem::path& dir, const std::vector<std::string>& args,
                             GitPlace place, const std::vector<std::string>& options = {},
                             const std::vector<std::string>& more = {}) {
  process::Command command;
  command.program = "git";
  if (place == GitPlace::agent_writable) {
    command.args = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null"};
  }
  command.args.push_back("-C");
  command.args.push_back(dir.string());
  command.args.insert(command.args.end(), options.begin(), options.end());
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.args.insert(command.args.end(), more.begin(), more.end());
  command.in = process::Stdio::null;
  command.out = process::Stdio::pipe;
  command.err = process::Stdio::pipe;
  return command;
}

std::string trimmed(std::string_view bytes) {
  return std::string(core::trim_white_space(core::utf8_lossy(bytes)));
}

bool continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The standard output decoded, trimmed unless `whole`.
boost::asio::awaitable<core::Result<std::string>> run(process::Command command,
                                                      const std::filesystem::path& dir,
                                                      const std::vector<std::string>& args,
                                                      bool whole = false) {
  auto done = co_await process::async_run(std::move(command), std::nullopt);
  if (!done) {
    co_return core::fail(core::Error(done.error().message()).context("could not run git in " + dir.string()));
  }
  if (!done->status.success()) {
    co_return core::fail("git {} failed: {}", fmt::join(args, " "), trimmed(done->err));
  }
  co_return whole ? core::utf8_lossy(done->out) : trimmed(done->out);
}

}  // namespace

boost::asio::awaitable<core::Result<std::string>> run_git(std::filesystem::path dir,
                                                          std::vector<std::string> args, GitPlace place) {
  co_return co_await run(git_command(dir, args, place), dir, args);
}

boost::asio::awaitable<core::Result<std::string>> run_git_with(std::filesystem::path dir,
                                                               std::vector<std::string> options,
                                                               std::vector<std::string> args,
                                                               std::vector<std::string> more) {
  co_return co_await run(git_command(dir, args, GitPlace::agent_writable, options, more), dir, args);
}

boost::asio::awaitable<std::vector<std::string>> git_status_porcelain(std::filesystem::path dir) {
  auto view = co_await GitView::of(dir);
  if (!view) co_return std::vector<std::string>{};
  // The view's index is the commit's tree, so what is staged counts as changed as well.
  if (view->head()) {
    const std::vector<std::string> read_tree{"read-tree", *view->head()};
    if (!co_await view->run(dir, view->top(), read_tree)) co_return std::vector<std::string>{};
  }
  const std::vector<std::string> status{"status", "--porcelain", "--ignore-submodules=all"};
  auto done = co_await run(git_command(dir, status, GitPlace::agent_writable, view->options(view->top())),
                           dir, status, true);
  if (!done) co_return std::vector<std::string>{};
  co_return porcelain_paths(*done);
}

std::vector<std::string> porcelain_paths(std::string_view output) {
  std::vector<std::string> paths;
  while (!output.empty()) {
    auto end = output.find('\n');
    auto line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() <= 3 || continuation_byte(line[3])) continue;
    paths.emplace_back(line.substr(3));
  }
  return paths;
}

}  // namespace kiv::agents
