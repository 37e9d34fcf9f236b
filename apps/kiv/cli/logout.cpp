// kiv logout: ends the session on the centre when it can, and always forgets it here.

#include <fmt/format.h>

#include "cli/centre_session.hpp"
#include "cli/commands.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"
#include "kiv-home/home_dir.hpp"
#include "kiv-home/session.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Status> run_command(const Logout&, const Cli& cli) {
  auto home = home::home_dir();
  if (!home) co_return core::fail(std::move(home.error()));
  auto session = home::load_session(*home);
  if (!session) co_return core::fail(std::move(session.error()));
  if (*session) {
    // Without a usable address there is no centre to tell.
    if (auto centre = resolve_server_url(cli.server, *home)) {
      if (auto ended = co_await centre_client::logout(*centre, (*session)->token); !ended) {
        write_err(terminal_safe(
            fmt::format("could not revoke the server-side session: {}\n", ended.error().message())));
      }
    }
  }
  if (auto cleared = home::clear_session(*home); !cleared) co_return cleared;
  write_out("Logged out locally.\n");
  co_return core::Status{};
}

}  // namespace kiv::cli
