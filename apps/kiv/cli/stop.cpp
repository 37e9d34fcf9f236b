// kiv stop: asks the centre for an emergency stop of every device or of this one.

#include <fmt/format.h>

#include "cli/centre_session.hpp"
#include "cli/commands.hpp"
#include "cli/process_end.hpp"
#include "cli/style.hpp"
#include "cli/terminal_text.hpp"

namespace kiv::cli {

// The scope is checked before the session is looked up and before anything is sent, so a mistyped
// scope such as "all" ends here with an error and no request to the centre.
boost::asio::awaitable<core::Status> run_command(const Stop& command, const Cli& cli) {
  sync::StopScope scope = sync::StopScope::Global;
  if (command.scope == "local") {
    scope = sync::StopScope::Local;
  } else if (command.scope != "global") {
    co_return core::fail("unknown stop scope: {} (use local or global)", command.scope);
  }
  auto client = centre_session_client(cli);
  if (!client) co_return core::fail(std::move(client.error()));
  auto state =
      co_await centre_client::send_stop_request(client->centre, client->session.token, scope, command.reason);
  if (!state) co_return core::fail(std::move(state.error()));
  // The scope printed is the one typed, while global_stop and the time come from the centre's
  // reply, so the line reports the state the centre holds after the request.
  write_out(paint(RED, fmt::format("STOP requested ({}); global_stop={} at {}", command.scope,
                                   state->global_stop, core::full_utc_text(state->updated_at))) +
            "\n");
  co_return core::Status{};
}

}  // namespace kiv::cli
