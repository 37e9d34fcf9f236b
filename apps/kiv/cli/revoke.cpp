// kiv revoke: revokes a device and its sessions; revoking this device forgets the local session too.

#include <fmt/format.h>

#include "cli/centre_session.hpp"
#include "cli/commands.hpp"
#include "cli/process_end.hpp"
#include "cli/terminal_text.hpp"
#include "cli/uuid_arg.hpp"
#include "kiv-home/identity.hpp"

namespace kiv::cli {

namespace {

// An id given on the command line only has to parse. Without one the target is this device, which
// needs a readable identity that is already enrolled.
core::Result<core::Uuid> revoke_target(const Revoke& command, const std::filesystem::path& home) {
  if (command.device_id) return parse_uuid_word(*command.device_id, "device");
  auto identity = home::load_identity(home);
  if (!identity) return core::fail(std::move(identity.error()));
  return home::require_enrolled(*identity);
}

}  // namespace

boost::asio::awaitable<core::Status> run_command(const Revoke& command, const Cli& cli) {
  auto client = centre_session_client(cli);
  if (!client) co_return core::fail(std::move(client.error()));
  // The target is settled before the request, so a bad id or a device that is not enrolled revokes
  // nothing.
  auto target = revoke_target(command, client->home);
  if (!target) co_return core::fail(std::move(target.error()));
  auto revoked = co_await centre_client::revoke_device(client->centre, client->session.token, *target);
  if (!revoked) co_return core::fail(std::move(revoked.error()));
  write_out(terminal_safe(fmt::format("Revoked {} ({}); {} sessions terminated\n", revoked->device.name,
                                      revoked->device.id.to_string(), revoked->sessions_revoked)));

  // The identity is loaded for every target, since an id typed by hand may also be this device's
  // own. A load failure is passed over because the revocation is already done, and an identity
  // without a device id compares unequal, so the session stays.
  auto identity = home::load_identity(client->home);
  if (identity && identity->device_id == *target) {
    // A failed clear is returned as the command's error, although the centre has already revoked
    // the device.
    if (auto cleared = home::clear_session(client->home); !cleared) co_return cleared;
    write_out("Local session cleared because this device was revoked.\n");
  }
  co_return core::Status{};
}

}  // namespace kiv::cli
