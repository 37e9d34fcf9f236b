/*
 * Keeps events that could not be applied beside the reason, and gives them another attempt when
 * the program's version changes. Noting stores the event in the log first, because the retry
 * rebuilds each event from its log row. The retry works in one outer transaction with a savepoint
 * per event, so a refused event loses its partial writes while the rest of the pass goes on. Each
 * note's version column records who last tried it, which stops a second pass under the same
 * version from repeating the work.
 */
#include "replica/not_applied.hpp"

#include "replica/errors.hpp"
#include "replica/events.hpp"
#include "replica/read_rows.hpp"
#include "replica/rows.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::replica {

// Both writes rely on the caller's transaction: if the note fails after the log row was stored,
// only the caller's rollback takes that row back. Noting an event again replaces its reason, time
// and version.
core::Result<StoredRow> keep_not_applied(sqlite::Connection& db, const sync::SyncEvent& event,
                                         const std::string& reason, bool ids_indexed) {
  auto stored = store_event_row(db, event, ids_indexed);
  if (!stored) return core::fail(std::move(stored.error()));
  auto noted = run_statement(db, "could not note an event that was not applied",
                             "INSERT OR REPLACE INTO events_not_applied (event_id, seq, reason, "
                             "noted_at, version) VALUES (?1, ?2, ?3, ?4, ?5)",
                             event.event_id.to_string(), event.seq, reason, time_text(core::now_utc()),
                             core::kVersion);
  if (!noted) return core::fail(std::move(noted.error()));
  return *stored;
}

namespace {

constexpr std::string_view kRetry = "could not try the events not applied again";

// Columns seq, event_id, device_id, entity_type, entity_id, op, hlc_wall_ms, hlc_counter, payload,
// created_at of the log.
sqlite::Result<sync::SyncEvent> log_event_from_row(const sqlite::Statement& row) {
  sync::SyncEvent out;
  return read_columns(row, out, out.seq, out.event_id, out.device_id, out.entity_type, out.entity_id, out.op,
                      out.hlc_wall_ms, out.hlc_counter, out.payload, out.created_at);
}

}  // namespace

core::Result<TriedAgain> retry_not_applied(sqlite::Connection& db, std::string_view version) {
  TriedAgain out;
  auto any =
      query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM events_not_applied WHERE version <> ?1)", version);
  // This check runs outside the transaction, so the usual start with nothing to retry takes no
  // write lock.
  if (!any) return core::fail(std::move(any.error()).context(std::string(kRetry)));
  if (!*any) return out;
  // Immediate takes the write lock before the notes are read, so no other connection can change
  // them or the log between the read and the updates.
  auto tx = sqlite::Transaction::begin(db, sqlite::Behavior::Immediate);
  if (!tx) return core::fail(db_error(std::string(kRetry), tx.error()));
  // Log order matters when several events of one entity are noted: the earlier is applied first
  // and the later one then builds on it.
  auto events = query_rows<sync::SyncEvent>(
      db,
      "SELECT e.seq, e.event_id, e.device_id, e.entity_type, e.entity_id, e.op, e.hlc_wall_ms, "
      "e.hlc_counter, e.payload, e.created_at FROM events_not_applied n JOIN events e ON e.event_id = "
      "n.event_id WHERE n.version <> ?1 ORDER BY e.seq",
      kRetry, log_event_from_row, version);
  if (!events) return core::fail(std::move(events.error()));
  const std::string noted_at = time_text(core::now_utc());
  for (const auto& event : *events) {
    const auto event_id = event.event_id.to_string();
    // Applied now, an event would undo what a later event of its entity made: it stays noted.
    auto later = query_value<std::optional<std::int64_t>>(
        db,
        "SELECT max(seq) FROM events e WHERE e.entity_type = ?1 AND e.entity_id = ?2 AND e.seq > ?3 AND "
        "NOT EXISTS (SELECT 1 FROM events_not_applied n WHERE n.event_id = e.event_id)",
        sqlite::Borrowed{event.entity_type}, event.entity_id.to_string(), event.seq);
    if (!later) return core::fail(std::move(later.error()).context(std::string(kRetry)));
    // Starts as success; being passed by a later event turns it into a refusal that takes the same
    // path as a failed attempt. With events 5 and 9 of one entity, 5 is refused if 9 is already
    // applied, but tried if 9 is noted too.
    core::Status applied;
    if (*later) {
      applied = core::fail(
          core::Error::format("passed by event {} of the same entity, applied before it", **later));
    }
    // Materialising may write some rows before it fails; the savepoint lets those be undone
    // without losing events already handled in this pass.
    auto point = sqlite::Savepoint::begin(db);
    if (!point) return core::fail(db_error(std::string(kRetry), point.error()));
    if (applied) applied = materialise_event(db, event);
    // A fault of the store says nothing about the event, so it must not become its reason; leaving
    // here abandons the whole pass.
    if (!applied && applied.error().store_fault())
      return core::fail(std::move(applied.error()).context(std::string(kRetry)));
    if (applied) {
      if (auto kept = point->commit(); !kept) return core::fail(db_error(std::string(kRetry), kept.error()));
      auto removed =
          run_statement(db, kRetry, "DELETE FROM events_not_applied WHERE event_id = ?1", event_id);
      if (!removed) return core::fail(std::move(removed.error()));
      out.applied.push_back(NotApplied{event.seq, event.event_id, {}});
      continue;
    }
    // The rollback has to come before the note is updated, or it would undo the new reason as
    // well.
    if (auto undone = point->rollback(); !undone)
      return core::fail(db_error(std::string(kRetry), undone.error()));
    std::string reason = applied.error().joined();
    auto noted = run_statement(
        db, kRetry,
        "UPDATE events_not_applied SET reason = ?1, noted_at = ?2, version = ?3 WHERE event_id = ?4", reason,
        noted_at, version, event_id);
    if (!noted) return core::fail(std::move(noted.error()));
    // The reason is moved only now, after the statement above has used it.
    out.still.push_back(NotApplied{event.seq, event.event_id, std::move(reason)});
  }
  // What is left of another version names no event of the log.
  auto seen =
      run_statement(db, kRetry, "UPDATE events_not_applied SET version = ?1 WHERE version <> ?1", version);
  if (!seen) return core::fail(std::move(seen.error()));
  if (auto committed = tx->commit(); !committed)
    return core::fail(db_error(std::string(kRetry), committed.error()));
  return out;
}

// Notes updated in one retry share the same time, so rowid breaks the tie for the latest reason.
core::Result<NotAppliedSummary> read_not_applied_summary(sqlite::Connection& db) {
  return read_reason_count(
      db, "SELECT count(*) FROM events_not_applied",
      "SELECT reason FROM events_not_applied ORDER BY noted_at DESC, rowid DESC LIMIT 1");
}

}  // namespace kiv::replica
