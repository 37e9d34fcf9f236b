// kiv resume: clears the global emergency stop.

#include <fmt/format.h>

#include "cli/centre_session.hpp"
#include "cli/commands.hpp"
#include "cli/process_end.hpp"
#include "cli/style.hpp"

namespace kiv::cli {

// The session client is made first, so without one nothing is sent. The time shown comes from the
// state the centre answers with, not from this device's clock.
boost::asio::awaitable<core::Status> run_command(const Resume&, const Cli& cli) {
  auto client = centre_session_client(cli);
  if (!client) co_return core::fail(std::move(client.error()));
  auto state = co_await centre_client::clear_stop(client->centre, client->session.token);
  if (!state) co_return core::fail(std::move(state.error()));
  write_out(style_ok(fmt::format("global stop cleared at {}", core::full_utc_text(state->updated_at))) +
            "\n");
  co_return core::Status{};
}

}  // namespace kiv::cli
