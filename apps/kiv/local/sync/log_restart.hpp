#pragma once
// A centre whose log ends below the device's saved cursor has started its log again (a new database, or
// one restored from an older backup): pulling after the cursor would skip its events up to there, and
// they would replace the rows of the same seq. Wherever the device learns the centre's high-water mark
// (the live channel's welcome, the sync state after a pull that brought nothing), the service and the
// command line judge it by this rule, set the replica's log aside and pull that centre's log from 0.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "kiv-core/error.hpp"
#include "local/runtime/state.hpp"
#include "replica/earlier_logs.hpp"

namespace kiv::local {

// Whether a centre whose log ends at `high_water` has started it again below `saved_cursor`.
bool log_started_again(std::int64_t saved_cursor, std::int64_t high_water);

struct PullStart {
  std::int64_t cursor = 0;                     // where to pull from: the saved cursor, 0 after a restart
  std::optional<replica::LogRestart> restart;  // the restart made here, if any
};

// The rule judged against the cursor saved at this moment, in the transaction that acts on it, so two
// callers that see the same centre set the log aside once: when it holds, the replica's log goes into
// earlier_events, the cursor to 0, and the service log says so. `server` names the centre in the record.
boost::asio::awaitable<core::Result<PullStart>> restart_if_log_started_again(
    const LocalState& state, std::optional<std::string> server, std::int64_t high_water);

// The text that tells of a restart, for the service log and the command line.
std::string log_restart_text(const replica::LogRestart& restart);

}  // namespace kiv::local
