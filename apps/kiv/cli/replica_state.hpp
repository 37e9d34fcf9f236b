#pragma once
// The sync context of one command of the command line (local/base/sync_context.hpp): the home, the
// replica's lanes on one connection and a runtime status that nobody else reads.

#include <filesystem>
#include <memory>

#include "centre/client.hpp"
#include "cli/command.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-home/session.hpp"
#include "local/base/sync_context.hpp"

namespace kiv::cli {

// The user agent of every request the command line makes to the centre.
extern const std::string kUserAgent;

// The context of one command on `home`, its centre reached over the network as kiv.
local::SyncContext replica_state(const std::filesystem::path& home);

// What a command that writes or follows the replica for an enrolled device starts from.
struct EnrolledLink {
  std::filesystem::path home;
  home::Session session;  // its token is the bearer token of every request
  core::Uuid device_id;
  centre::CentreClient centre;
  local::SyncContext state;
  std::shared_ptr<centre::Centre> link;  // the state's client of `centre`
};

// home_dir, require_session, the enrolled identity, then resolve_server_url with the global --server, in
// that order; nothing is sent.
core::Result<EnrolledLink> enrolled_link(const Cli& cli);

}  // namespace kiv::cli
