#include "cli/entry.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <span>

#include "cli/dispatch.hpp"
#include "cli/error_line.hpp"
#include "cli/grammar.hpp"
#include "cli/process_end.hpp"
#include "cli/style.hpp"
#include "cli/terminal_text.hpp"
#include "kiv-sounds/player.hpp"
#include "log/log.hpp"

namespace kiv::cli {

namespace {

constexpr int kFailedStatus = 1;
constexpr int kRuntimeFailedStatus = 101;

// The command line sets up no log output: what libraries log is dropped.
void drop_library_logs() {
  log::set_filter("off");
  auto null_logger = std::make_shared<spdlog::logger>("kiv");  // no sinks
  null_logger->set_level(spdlog::level::off);
  spdlog::set_default_logger(std::move(null_logger));
}

void play_launch_cue() {
  sounds::play_cue(sounds::SoundCue::launch());
}

// `argv` must outlive the coroutine, as the span only borrows it; cli_main meets this by running
// the context to its end before it exits.
boost::asio::awaitable<void> run_cli(std::span<const char* const> argv, EntryParts parts) {
  auto parsed = parse_cli(argv);
  if (auto* exit = std::get_if<args::Exit>(&parsed)) {
    // Refusals quote the words of the command line.
    const auto text = terminal_safe(exit->text);
    exit->status == 0 ? write_out(text) : write_err(text);
    end_process(exit->status);
  }
  // Held in the coroutine's frame, so the reference given to dispatch stays valid while the
  // command is suspended.
  const Cli cli = std::get<Cli>(std::move(parsed));

  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  // Colours need all three: no --plain, a terminal on standard output, and no NO_COLOR variable,
  // whose mere presence counts, even when empty.
  set_styling(!cli.plain && terminal && std::getenv("NO_COLOR") == nullptr);
  // --plain and NO_COLOR switch off colours, not the cue.
  if (terminal) parts.play_launch_cue();

  auto result = co_await parts.dispatch(cli);
  if (!result) {
    write_err(error_line(result.error()) + "\n");
    end_process(kFailedStatus);
  }
}

}  // namespace

EntryParts program_parts() {
  return {&play_launch_cue, &dispatch_command};
}

void cli_main(int argc, char** argv, EntryParts parts) {
  drop_library_logs();
  std::optional<boost::asio::io_context> runtime;
  try {
    runtime.emplace(1);
  } catch (const std::exception& e) {
    write_err(fmt::format("Failed building the Runtime: {}\n", e.what()));
    end_process(kRuntimeFailedStatus);
  }
  const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
  boost::asio::co_spawn(*runtime, run_cli(args, parts), [&](std::exception_ptr failure) {
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        write_err(fmt::format("kiv: {}\n", e.what()));
      }
      end_process(kRuntimeFailedStatus);
    }
    runtime->stop();  // the tasks that commands left running are abandoned
  });
  runtime->run();
  end_process(0);
}

}  // namespace kiv::cli
