#pragma once
// Events of the centre's log that this replica cannot apply for what they hold: kept in the log with
// the reason and the program's version beside them, passed by the cursor, counted for the status, and
// tried again by a build of another version.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error.hpp"
#include "kiv-core/version.hpp"
#include "kiv-sync/event.hpp"
#include "replica/read_rows.hpp"
#include "replica/stored_row.hpp"
#include "sqlite/connection.hpp"

namespace kiv::replica {

struct NotApplied {
  std::int64_t seq = 0;
  core::Uuid event_id;
  std::string reason;
};

// The event's log row without its materialisation, and why, noted under this program's version, in the
// caller's transaction; its row as store_event_row gives it.
core::Result<StoredRow> keep_not_applied(sqlite::Connection& db, const sync::SyncEvent& event,
                                         const std::string& reason, bool ids_indexed);

struct TriedAgain {
  std::vector<NotApplied> applied;  // applied now, no longer noted
  std::vector<NotApplied> still;    // refused again, noted under `version` with the new reason
};

// The events noted under another version than `version` (a newer build may apply what an older one
// could not, and the reverse), materialised again in their log order in one write transaction: each
// that applies leaves the notes, each still refused is noted again under `version`, and a note whose
// event the log no longer holds is only marked as seen by it. A fault of the replica fails the whole,
// every note left as it was. Nothing is written when no note is of another version. An event that a
// later applied event of its entity passed stays noted (applied now, it would undo that one's work).
core::Result<TriedAgain> retry_not_applied(sqlite::Connection& db, std::string_view version = core::kVersion);

using NotAppliedSummary = ReasonCount;
core::Result<NotAppliedSummary> read_not_applied_summary(sqlite::Connection& db);

}  // namespace kiv::replica
