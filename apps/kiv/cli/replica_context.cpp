#include "cli/replica_context.hpp"

#include <memory>

#include "centre_client/link.hpp"
#include "cli/centre_session.hpp"
#include "cli/user_agent.hpp"
#include "kiv-home/home_dir.hpp"
#include "kiv-home/identity.hpp"
#include "replica/db.hpp"

namespace kiv::cli {

local::SyncContext replica_context(const std::filesystem::path& home) {
  // One command does one thing at a time: every lane on one connection.
  auto replica =
      std::make_shared<local::ReplicaWorkers>(replica::db_path(home), local::ReplicaWorkers::OneConnection{});
  return local::sync_context(home, centre_client::network_centres(kUserAgent), std::move(replica));
}

core::Result<EnrolledLink> enrolled_link(const Cli& cli) {
  auto home = home::home_dir();
  if (!home) return core::fail(std::move(home.error()));
  auto session = home::require_session(*home);
  if (!session) return core::fail(std::move(session.error()));
  auto identity = home::load_identity(*home);
  if (!identity) return core::fail(std::move(identity.error()));
  auto device_id = home::require_enrolled(*identity);
  if (!device_id) return core::fail(std::move(device_id.error()));
  auto centre = resolve_server_url(cli.server, *home);
  if (!centre) return core::fail(std::move(centre.error()));
  auto replica = replica_context(*home);
  // The client is taken from the context's own centre member, so this has to happen before the
  // context is moved into the result below. The braces there fill EnrolledLink in the order its
  // fields are declared.
  auto link = replica.centre->at(centre->base, std::nullopt);
  if (!link) return core::fail(std::move(link.error()));
  return EnrolledLink{std::move(*home),   std::move(*session), *device_id,
                      std::move(*centre), std::move(replica),  std::move(*link)};
}

}  // namespace kiv::cli
