#include "cli/replica_state.hpp"

#include <memory>

#include "centre/link.hpp"
#include "kiv-core/version.hpp"
#include "replica/db.hpp"

namespace kiv::cli {

const std::string kUserAgent = "kiv-cli/" + std::string(core::kVersion);

local::LocalState replica_state(const std::filesystem::path& home) {
  local::LocalState state;
  state.home = home;
  state.agents.home = home;
  state.runtime = std::make_shared<local::SharedRuntime>();
  state.centre = centre::network_centre(kUserAgent);
  state.files = std::make_shared<const local::HomeFiles>(home);
  // One command reads little at a time: one reader beside the write and centre lanes.
  state.replica = std::make_shared<local::ReplicaWorkers>(replica::db_path(home), 1);
  return state;
}

}  // namespace kiv::cli
