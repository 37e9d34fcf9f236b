// kiv sync: the outbox to the centre, then everything the centre has beyond the cursor, and the
// centre's emergency stop, kept in the replica.

#include "local/sync/sync.hpp"

#include <fmt/format.h>

#include "cli/centre_session.hpp"
#include "cli/commands.hpp"
#include "cli/event_lines.hpp"
#include "cli/held_lines.hpp"
#include "cli/process_end.hpp"
#include "cli/replica_context.hpp"
#include "cli/style.hpp"
#include "cli/terminal_text.hpp"
#include "local/sync/log_restart.hpp"
#include "local/sync/stop_state.hpp"

namespace kiv::cli {

boost::asio::awaitable<core::Status> run_command(const Sync&, const Cli& cli) {
  auto login = centre_session_client(cli);
  if (!login) co_return core::fail(std::move(login.error()));
  const auto& token = login->session.token;
  auto replica = replica_context(login->home);
  auto link = replica.centre->at(login->centre.base, std::nullopt);
  if (!link) co_return core::fail(std::move(link.error()));

  // A push that the centre refused or never got is reported in the summary; the pull goes on.
  auto pushed = co_await local::sync_push(replica, **link, token, local::PushScope::Drain);
  if (!pushed) co_return core::fail(std::move(pushed.error()));
  // Each page is applied as it comes; its lines wait for the summary, which comes first.
  HeldLines lines;
  auto keep_lines = [&lines](const std::vector<sync::SyncEvent>& events) {
    for (const auto& e : events) lines.add(terminal_safe(event_line(e)));
  };
  auto pulled =
      co_await local::pull_after_saved_cursor(replica, **link, token, login->centre.base, keep_lines);
  if (!pulled) co_return core::fail(std::move(pulled.error()));
  auto stop = co_await local::refresh_stop(replica, **link, token);

  if (pulled->restart) write_out(style_warn(terminal_safe(local::log_restart_text(*pulled->restart))) + "\n");
  for (const auto& e : pulled->pulled.not_applied) print_not_applied(e);
  // A refusal is reported as the push's error, also when the refused event was set aside.
  const auto& push_error = pushed->error ? pushed->error : pushed->refusal;
  const std::string suffix = push_error ? " (push error: " + *push_error + ")" : std::string();
  write_out(style_ok(terminal_safe(fmt::format("sync complete: pushed {}, pulled {}, cursor {} -> {}{}",
                                               pushed->pushed, pulled->pulled.events, pulled->from,
                                               pulled->pulled.cursor, suffix))) +
            "\n");
  if (stop && stop->active)
    write_out(
        style_warn(terminal_safe("emergency stop active: " + stop->reason.value_or("no reason given"))) +
        "\n");
  co_return lines.write_to(write_out);
}

}  // namespace kiv::cli
