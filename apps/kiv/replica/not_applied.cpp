#include "replica/not_applied.hpp"

#include "replica/errors.hpp"
#include "replica/events.hpp"
#include "replica/read_rows.hpp"
#include "replica/rows.hpp"

namespace kiv::replica {

core::Result<std::int64_t> keep_not_applied(sqlite::Connection& db, const sync::SyncEvent& event,
                                            const std::string& reason) {
  auto stored = store_event_row(db, event);
  if (!stored) return core::fail(std::move(stored.error()));
  auto noted = run_statement(db, "could not note an event that was not applied",
                             "INSERT OR REPLACE INTO events_not_applied (event_id, seq, reason, "
                             "noted_at) VALUES (?1, ?2, ?3, ?4)",
                             event.event_id.to_string(), event.seq, reason, time_text(core::now_utc()));
  if (!noted) return core::fail(std::move(noted.error()));
  return stored->rows;
}

core::Result<NotAppliedSummary> read_not_applied_summary(sqlite::Connection& db) {
  return read_reason_count(
      db, "SELECT count(*) FROM events_not_applied",
      "SELECT reason FROM events_not_applied ORDER BY noted_at DESC, rowid DESC LIMIT 1");
}

}  // namespace kiv::replica
