// kiv devices: the owner's devices as the centre knows them.

#include <fmt/format.h>

#include "cli/centre_session.hpp"
#include "cli/commands.hpp"
#include "cli/process_end.hpp"
#include "cli/style.hpp"
#include "cli/terminal_text.hpp"

namespace kiv::cli {

// Asks the centre, not the local service, for the device list, using the token of the stored
// session. The header is written only after the list has arrived, so a failed call prints nothing
// here. With no devices the header stands alone.
boost::asio::awaitable<core::Status> run_command(const Devices&, const Cli& cli) {
  auto client = centre_session_client(cli);
  if (!client) co_return core::fail(std::move(client.error()));
  auto listed = co_await centre_client::list_devices(client->centre, client->session.token);
  if (!listed) co_return core::fail(std::move(listed.error()));

  write_out(section_header("devices") + "\n");
  for (const auto& device : listed->devices) {
    // The time is optional: a device without one shows "never" in the last column.
    const std::string seen = device.last_seen_at ? core::rfc3339_offset(*device.last_seen_at) : "never";
    write_out(terminal_safe(fmt::format("{}\t{}\t{}\t{}\t{}\tlast seen {}\n", device.id.to_string(),
                                        device.name, core::text_of(device.platform),
                                        core::text_of(device.status), device.fingerprint, seen)));
  }
  co_return core::Status{};
}

}  // namespace kiv::cli
