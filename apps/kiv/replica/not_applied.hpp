#pragma once
// Events of the centre's log that this replica cannot apply for what they hold: kept in the log with
// the reason beside them, passed by the cursor, and counted for the status.

#include <cstdint>
#include <string>

#include "kiv-core/error.hpp"
#include "kiv-sync/event.hpp"
#include "replica/read_rows.hpp"
#include "sqlite/connection.hpp"

namespace kiv::replica {

struct NotApplied {
  std::int64_t seq = 0;
  core::Uuid event_id;
  std::string reason;
};

// The event's log row without its materialisation, and why, in the caller's transaction; the change in
// the log's rows, as store_event_row gives it.
core::Result<std::int64_t> keep_not_applied(sqlite::Connection& db, const sync::SyncEvent& event,
                                            const std::string& reason);

using NotAppliedSummary = ReasonCount;
core::Result<NotAppliedSummary> read_not_applied_summary(sqlite::Connection& db);

}  // namespace kiv::replica
