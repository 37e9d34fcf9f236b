#pragma once
// The exchange of a device with the centre: the pull of the centre's log page by page, and sync now,
// which pushes the outbox (outbox_push.hpp), pulls, applies what it pulled and saves the cursor.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "centre_client/link.hpp"
#include "kiv-api/status.hpp"
#include "kiv-core/error.hpp"
#include "kiv-sync/event.hpp"
#include "local/base/sync_context.hpp"
#include "local/sync/outbox_push.hpp"
#include "replica/earlier_logs.hpp"
#include "replica/not_applied.hpp"

namespace kiv::local {

// The replica's saved cursor.
boost::asio::awaitable<core::Result<std::int64_t>> saved_cursor(const SyncContext& state);

struct PulledCount {
  std::uint64_t events = 0;                      // applied, over all pages
  std::int64_t cursor = 0;                       // saved after the last page
  std::vector<replica::NotApplied> not_applied;  // events kept without being applied, over all pages
};

// The service's log line for each event kept without being applied.
void log_not_applied(const std::vector<replica::NotApplied>& events);

// Pages of 200 after `cursor` until the centre says there are no more, applied to the replica several
// at a time: while one batch of pages commits, with the cursor that covers it, the pages that follow are
// gathered for the next commit (at most replica::kMaxCommitEvents events and replica::kMaxCommitBytes of
// kept payload text; the first commit is the first page). A catch-up far behind (the centre's high-water
// mark 50,000 events or more past the cursor, and no fewer than the replica's log holds) applies with the
// bulk indexes set aside (replica/bulk_indexes.hpp); whatever the outcome, a pull that ends while no other
// of this process needs them so builds them again, also when it found them aside from a catch-up cut
// short; a failure to build them fails a pull that went through. The cursor after a page is its last
// event's seq, or past an empty page the larger of the cursor and next_seq; a page that says there is
// more without moving past the cursor fails the call (the paging would never end). An event the replica
// cannot apply is kept as not applied, logged and passed. A failed page or a fault of the replica ends
// the call with its error; the batches before it stay applied, the cursor saved after the last of them
// (a batch cut short by a fault keeps the events before the fault, with their cursor). The saved cursor
// only rises: a batch keeps the larger of it and its own, and saves none once the log the pull began in
// was set aside (it is pulled from the start; the count of restarts read with the saved cursor at the
// start, and again in each batch's transaction). A saved cursor that cannot be read fails the call.
// `before_apply`, when given, sees each page's events before they are applied. Events kept as not
// applied by a build of another version are tried again first (replica::retry_not_applied).
using BeforeApply = std::function<void(const std::vector<sync::SyncEvent>&)>;
boost::asio::awaitable<core::Result<PulledCount>> pull_and_apply(const SyncContext& state,
                                                                 centre_client::Centre& client,
                                                                 std::string_view token, std::int64_t cursor,
                                                                 BeforeApply before_apply = nullptr);

struct PulledFromSaved {
  std::int64_t from = 0;  // the saved cursor the pull began after
  PulledCount pulled;     // over both pulls when the log was pulled again from the start
  std::optional<replica::LogRestart> restart;
};

// pull_and_apply after the saved cursor. A pull that brings nothing cannot tell a centre with nothing
// new from one whose log ends below the cursor, so the centre's sync state is asked then, and when its
// high-water mark lies below the cursor (log_restart.hpp) that log is pulled again from the start. A sync
// state that cannot be read leaves it at the first pull. `server` names the centre in a restart's record.
boost::asio::awaitable<core::Result<PulledFromSaved>> pull_after_saved_cursor(
    const SyncContext& state, centre_client::Centre& client, std::string_view token,
    std::optional<std::string> server, BeforeApply before_apply = nullptr);

// The centre's stop state, kept as the device's own (stop_state.hpp), for every sync cycle; a failure to
// read it is logged and leaves the stop as it was.
boost::asio::awaitable<void> read_stop_state(const SyncContext& state, centre_client::Centre& client,
                                             std::string_view token);

// Read the stop state (read_stop_state), then push, pull from the saved cursor (pull_after_saved_cursor),
// apply, save the new cursor and record the sync with the push's failure text (none clears the last error).
// A push that failed against the centre is no failure of the call: its text is the reply's `error`. Failures
// of the session, the client, the replica and the pull fail the call and leave the shared state as it was.
boost::asio::awaitable<core::Result<api::SyncNowResponse>> sync_now(SyncContext state);

}  // namespace kiv::local
