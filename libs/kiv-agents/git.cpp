#include "kiv-agents/git.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>

#include "kiv-agents/git_view.hpp"
#include "kiv-agents/line_framer.hpp"
#include "kiv-core/text.hpp"
#include "process/async_run.hpp"
#include "process/child.hpp"

namespace kiv::agents {

namespace {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;

// Git wants its settings, "-C" and `options` before the subcommand in `args`; `more` ends the
// line. With options "--git-dir=G" and args "status", an owned place gives "git -C dir --git-dir=G
// status".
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
  command.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  command.in = process::Stdio::null;
  command.out = process::Stdio::pipe;
  command.err = process::Stdio::pipe;
  return command;
}

std::string trimmed(std::string_view bytes) {
  return std::string(core::trim_white_space(core::utf8_lossy(bytes)));
}

// Takes each piece of the standard output as it comes; false: enough, git is stopped.
using OutputSink = std::function<bool(std::string_view)>;

struct GitRun {
  process::ExitStatus status;
  std::string err;       // at most kMaxGitErrors of it
  bool stopped = false;  // the sink asked for no more
};

// Reads the stream to its end, each piece to `sink` until it says no more; the child is then killed.
asio::awaitable<void> read_stream(stream_descriptor& stream, const OutputSink& sink, process::Child& child,
                                  bool& stopped, std::error_code& failure) {
  std::array<char, 8192> buffer;
  while (true) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    // Bytes are handed on before the error is looked at, so a piece that arrives together with one
    // is not lost.
    if (n > 0 && !sink(std::string_view(buffer.data(), n))) {
      stopped = true;
      (void)child.kill();
      co_return;
    }
    if (ec == asio::error::eof) co_return;
    if (ec == asio::error::interrupted || ec == asio::error::try_again) continue;
    if (ec) {
      // The failure is stored, not thrown: an exception from one reader would cancel the other,
      // joined to it by && in stream_git.
      failure = std::error_code(ec.value(), std::generic_category());
      co_return;
    }
  }
}

// Starts git and reads both its outputs as they come, neither held whole.
asio::awaitable<process::Result<GitRun>> stream_git(process::Command command, OutputSink on_out) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  auto started = process::spawn(command);
  if (!started) co_return std::unexpected(started.error());
  process::Child& child = *started;
  stream_descriptor out(executor, child.out().release());
  stream_descriptor err(executor, child.err().release());

  GitRun ran;
  bool err_full = false;
  OutputSink on_err = [&](std::string_view piece) {
    // Read on to the end, so git never waits on a full pipe; only the start is kept.
    if (!err_full) {
      // Takes what still fits: with 60000 bytes held, 5536 of an 8192-byte piece fill the 65536.
      ran.err.append(piece.substr(0, kMaxGitErrors - ran.err.size()));
      err_full = ran.err.size() == kMaxGitErrors;
    }
    return true;
  };
  std::error_code out_failure, err_failure;
  bool err_stopped = false;
  // Both pipes are read at the same time: read in turn, git could block on writing to the full one
  // while this side waits for the other to end.
  co_await (read_stream(out, on_out, child, ran.stopped, out_failure) &&
            read_stream(err, on_err, child, err_stopped, err_failure));
  auto ended = co_await process::async_wait_exit(child);
  if (!ended) co_return std::unexpected(ended.error());
  // After a stop the kill was wanted, so a read error that comes with it is no failure.
  if (!ran.stopped && out_failure) co_return std::unexpected(out_failure);
  if (!ran.stopped && err_failure) co_return std::unexpected(err_failure);
  ran.status = *ended;
  co_return ran;
}

// The standard output decoded and trimmed.
boost::asio::awaitable<core::Result<std::string>> run(process::Command command,
                                                      const std::filesystem::path& dir,
                                                      const std::vector<std::string>& args) {
  std::string out;
  OutputSink keep = [&](std::string_view piece) {
    // A piece that would pass the limit is refused whole: exactly 1048576 bytes still pass, one
    // more makes the command fail instead of returning a shortened text.
    if (out.size() + piece.size() > kMaxGitOutput) return false;
    out.append(piece);
    return true;
  };
  auto done = co_await stream_git(std::move(command), keep);
  if (!done) {
    co_return core::fail(core::Error(done.error().message()).context("could not run git in " + dir.string()));
  }
  // Looked at before the exit status, since a killed git does not end with success and would be
  // reported as a failed command.
  if (done->stopped)
    co_return core::fail("git {} printed more than {} bytes", fmt::join(args, " "), kMaxGitOutput);
  if (!done->status.success()) {
    co_return core::fail("git {} failed: {}", fmt::join(args, " "), trimmed(done->err));
  }
  co_return trimmed(out);
}

// Splits porcelain output into lines as it comes and keeps the first paths.
class StatusReader {
 public:
  explicit StatusReader(std::size_t max_paths) : max_paths_(max_paths) {}

  bool feed(std::string_view piece) {
    read_ += piece.size();
    if (read_ > kMaxStatusOutput) {
      changed_.cut = true;
      return false;
    }
    framer_.feed(piece, [this](const std::string& line) { take(line); });
    return true;
  }

  ChangedPaths finish() {
    framer_.finish([this](const std::string& line) { take(line); });
    return std::move(changed_);
  }

 private:
  // A line longer than any path git prints is counted, not kept.
  static constexpr std::size_t kMaxLine = 64 * 1024;

  void take(const std::string& line) {
    auto path = framer_.cut() ? std::nullopt : porcelain_path(line);
    if (path && changed_.paths.size() < max_paths_) {
      changed_.paths.emplace_back(*path);
    } else if (path || framer_.cut()) {
      ++changed_.more;
    }
  }

  std::size_t max_paths_;
  std::size_t read_ = 0;
  LineFramer framer_{kMaxLine};
  ChangedPaths changed_;
};

}  // namespace

boost::asio::awaitable<core::Result<std::string>> run_git(std::filesystem::path dir,
                                                          std::vector<std::string> args, GitPlace place) {
  // run holds references to dir and args; they are this coroutine's own parameters and live until
  // the await ends.
  co_return co_await run(git_command(dir, args, place), dir, args);
}

boost::asio::awaitable<core::Result<std::string>> run_git_with(std::filesystem::path dir,
                                                               std::vector<std::string> options,
                                                               std::vector<std::string> args,
                                                               std::vector<std::string> more) {
  co_return co_await run(git_command(dir, args, GitPlace::agent_writable, options, more), dir, args);
}

// Fills the view's own index from the commit, then compares the working tree with it; without a
// commit that index stays empty. The view must live until stream_git is done, as its directory
// goes with it. A failure gives the same empty result as an unchanged tree.
boost::asio::awaitable<ChangedPaths> git_status_porcelain(std::filesystem::path dir, std::size_t max_paths) {
  auto view = co_await GitView::of(dir);
  if (!view) co_return ChangedPaths{};
  // The view's index is the commit's tree, so what is staged counts as changed as well.
  if (view->head()) {
    const std::vector<std::string> read_tree{"read-tree", *view->head()};
    if (!co_await view->run(dir, view->top(), read_tree)) co_return ChangedPaths{};
  }
  const std::vector<std::string> status{"status", "--porcelain", "--ignore-submodules=all"};
  StatusReader reader(max_paths);
  OutputSink feed = [&](std::string_view piece) { return reader.feed(piece); };
  auto done = co_await stream_git(
      git_command(dir, status, GitPlace::agent_writable, view->options(view->top())), feed);
  if (!done) co_return ChangedPaths{};
  auto changed = reader.finish();
  // Stopped at the cap, git's status is the kill's; what came before it stands.
  if (!changed.cut && !done->status.success()) co_return ChangedPaths{};
  co_return changed;
}

std::optional<std::string_view> porcelain_path(std::string_view line) {
  // A byte 10xxxxxx continues a character.
  if (line.size() <= 3 || (static_cast<unsigned char>(line[3]) & 0xC0) == 0x80) return std::nullopt;
  return line.substr(3);
}

}  // namespace kiv::agents
