// The real entry of kiv with two parts of its own, to watch the run sequence from outside:
// - the start-up cue appends "launch" to the file named by KIV_PROBE_CUE_FILE;
// - `status` prints every line shape, `sync` fails with the chain outer, middle, inner, `send` fails
//   with its words as the message; every other command goes to the real dispatcher.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "cli/dispatch.hpp"
#include "cli/entry.hpp"
#include "cli/process_end.hpp"
#include "shapes.hpp"

namespace {

using kiv::cli::Cli;

void record_cue() {
  if (const char* path = std::getenv("KIV_PROBE_CUE_FILE")) {
    if (std::FILE* file = std::fopen(path, "a")) {
      std::fputs("launch\n", file);
      std::fclose(file);
    }
  }
}

boost::asio::awaitable<kiv::core::Status> probe_dispatch(const Cli& cli) {
  if (std::holds_alternative<kiv::cli::Status>(cli.command)) {
    for (const auto& line : kiv::cli::test::sample_shapes()) kiv::cli::write_out(line + "\n");
    co_return kiv::core::Status{};
  }
  if (std::holds_alternative<kiv::cli::Sync>(cli.command)) {
    co_return kiv::core::fail(kiv::core::Error("inner").context("middle").context("outer"));
  }
  if (const auto* send = std::get_if<kiv::cli::Send>(&cli.command)) {
    std::string message;
    for (const auto& word : send->text) message += (message.empty() ? "" : " ") + word;
    co_return kiv::core::fail(kiv::core::Error(message));
  }
  co_return co_await kiv::cli::dispatch_command(cli);
}

}  // namespace

int main(int argc, char** argv) {
  kiv::cli::cli_main(argc, argv, {&record_cue, &probe_dispatch});
}
