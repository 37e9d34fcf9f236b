#pragma once
// The owner-wide emergency stop as this device relays it: the centre holds it, the service asks it to
// engage, release or report the stop, and keeps a confirming answer, and every report, as its own stop
// (stop_state.hpp).

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "kiv-core/error.hpp"
#include "kiv-sync/control.hpp"
#include "local/base/sync_context.hpp"

namespace kiv::local {

using ControlReply = boost::asio::awaitable<core::Result<sync::ControlStateResponse>>;

// Asks the centre for the global stop; an answer with global_stop true sets the local flag. Failures
// (no or expired login, an unusable address, the centre unreachable or refusing) leave the flag as it
// was.
ControlReply engage_global_stop(SyncContext state, std::optional<std::string> reason);

// Asks the centre to lift the global stop; an answer with global_stop false clears the local flag.
ControlReply clear_global_stop(SyncContext state);

// The centre's control state, which the local flag and its reason then follow.
ControlReply read_global_stop(SyncContext state);

// A stop of scope "local" passed on to the centre; its answer comes back as it is, the local flag
// unchanged whatever it says.
ControlReply relay_local_stop(SyncContext state, std::optional<std::string> reason);

}  // namespace kiv::local
