/*
 * Gathers the replica's status from six reads on one connection and gives either the whole Summary
 * or the first error, never a partly filled one.
 */
#include "replica/summary.hpp"

#include "replica/db.hpp"
#include "replica/events.hpp"

namespace kiv::replica {

// Opens no transaction itself: without one of the caller's, a write by another connection between
// two reads shows only in the later ones.
core::Result<Summary> read_summary(sqlite::Connection& db) {
  auto events = count_events(db);
  if (!events) return core::fail(std::move(events.error()));
  auto queued = count_outbox(db);
  if (!queued) return core::fail(std::move(queued.error()));
  auto cursor = load_cursor(db);
  if (!cursor) return core::fail(std::move(cursor.error()));
  auto aside = read_set_aside_summary(db);
  if (!aside) return core::fail(std::move(aside.error()));
  auto not_applied = read_not_applied_summary(db);
  if (!not_applied) return core::fail(std::move(not_applied.error()));
  auto earlier = read_earlier_logs(db);
  if (!earlier) return core::fail(std::move(earlier.error()));
  return Summary{.events = *events,
                 .queued = *queued,
                 .cursor = *cursor,
                 .set_aside = std::move(*aside),
                 .not_applied = std::move(*not_applied),
                 .earlier = std::move(*earlier)};
}

}  // namespace kiv::replica
