#pragma once
// The one way of the command line's replica commands to the replica: the sync context of one command
// (local/base/sync_context.hpp), the home, its saved files and the replica's lanes on one connection,
// and for a command that writes or follows the replica of an enrolled device, its link to the centre.

#include <filesystem>
#include <memory>

#include "centre_client/client.hpp"
#include "cli/command.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-home/session.hpp"
#include "local/base/sync_context.hpp"

namespace kiv::cli {

// The context of one command on `home`, its centre reached over the network as kiv.
local::SyncContext replica_context(const std::filesystem::path& home);

// What a command that writes or follows the replica for an enrolled device starts from.
struct EnrolledLink {
  std::filesystem::path home;
  home::Session session;  // its token is the bearer token of every request
  core::Uuid device_id;
  centre_client::CentreClient centre;
  local::SyncContext replica;
  std::shared_ptr<centre_client::Centre> link;  // the context's client of `centre`
};

// home_dir, require_session, the enrolled identity, then resolve_server_url with the global --server, in
// that order; nothing is sent.
core::Result<EnrolledLink> enrolled_link(const Cli& cli);

}  // namespace kiv::cli
