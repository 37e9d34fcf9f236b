#pragma once
// A centre whose log ends below the device's saved cursor has started its log again (a new database, or
// one restored from an older backup): pulling after the cursor would skip its events up to there, and
// they would replace the rows of the same seq. Wherever the device learns the centre's high-water mark
// (the live channel's welcome, the sync state after a pull that brought nothing), the service and the
// command line judge it by this rule, set the replica's log aside and pull that centre's log from 0.
//
// Only a mark read after the cursor it is compared with counts: a mark read before may lie below a
// cursor that events pulled since have moved past it. So a welcome's mark below the cursor only makes
// the device ask the centre's sync state again.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "centre_client/link.hpp"
#include "kiv-core/error.hpp"
#include "local/base/sync_context.hpp"
#include "replica/earlier_logs.hpp"

namespace kiv::local {

// Whether a centre whose log ends at `high_water` has started it again below `saved_cursor`.
bool log_started_again(std::int64_t saved_cursor, std::int64_t high_water);

struct PullStart {
  std::int64_t cursor = 0;                     // where to pull from: the saved cursor, 0 after a restart
  std::optional<replica::LogRestart> restart;  // the restart made here, if any
};

// The rule judged on `high_water`, read after the saved cursor was `cursor`, in the transaction that acts
// on it and only while the saved cursor is still that one (two callers that see the same centre set the
// log aside once; a cursor moved meanwhile is judged again by the next caller): when it holds, the
// replica's log goes into earlier_events, this device's own events of it are queued to be offered
// again (the centre counts those it holds as duplicates), the cursor goes to 0, and the service log says
// so. `server` names the centre in the record.
boost::asio::awaitable<core::Result<PullStart>> restart_if_log_started_again(
    const SyncContext& state, std::optional<std::string> server, std::int64_t cursor,
    std::int64_t high_water);

// A mark learnt before the cursor `cursor` was read (a welcome's) that lies below it: the centre's sync
// state is asked, and its mark judged as above. A sync state that cannot be read sets nothing aside.
boost::asio::awaitable<core::Result<PullStart>> confirm_log_restart(const SyncContext& state,
                                                                    centre_client::Centre& client,
                                                                    std::string_view token,
                                                                    std::optional<std::string> server,
                                                                    std::int64_t cursor);

// The text that tells of a restart, for the service log and the command line.
std::string log_restart_text(const replica::LogRestart& restart);

}  // namespace kiv::local
