#pragma once
// The service's state as far as its sync functions need it, for one command of the command line: the
// home, the replica's worker lanes and a runtime status that nobody else reads.

#include <filesystem>

#include "local/state.hpp"

namespace kiv::cli {

// The user agent of every request the command line makes to the centre.
extern const std::string kUserAgent;

// The state of one command on `home`, its centre reached over the network as kiv.
local::LocalState replica_state(const std::filesystem::path& home);

}  // namespace kiv::cli
