/*
 * Moves the replica's event log into an archive table when the centre's log has started again, and
 * reports on the logs moved so far. The move is a fixed chain of statements: count, note the
 * restart, copy, queue this device's own events, delete, reset the cursor. The id of the noted
 * restart ties the copied rows to it and also serves as the log's generation number.
 */
#include "replica/earlier_logs.hpp"

#include "replica/db.hpp"
#include "replica/events.hpp"
#include "replica/read_rows.hpp"
#include "replica/rows.hpp"

namespace kiv::replica {

namespace {

constexpr std::string_view kSetAside = "could not set the earlier log aside";

}  // namespace

// Every step returns at its first failure and undoes nothing, so the caller must roll back its
// transaction then.
core::Result<LogRestart> set_log_aside(sqlite::Connection& db, LogRestart restart,
                                       const std::optional<core::Uuid>& own_device) {
  // Counted while the rows are still there; whatever kept the caller passed in is overwritten.
  auto kept = count_events(db);
  if (!kept) return core::fail(std::move(kept.error()).context(std::string(kSetAside)));
  restart.kept = *kept;
  auto noted = run_statement(
      db, kSetAside,
      "INSERT INTO log_restarts (seen_at, server, cursor, high_water, kept) VALUES (?1, ?2, ?3, ?4, ?5)",
      time_text(restart.seen_at), restart.server, restart.cursor, restart.high_water, restart.kept);
  if (!noted) return core::fail(std::move(noted.error()));
  // Must be read before the next insert on this connection, which would replace it.
  const std::int64_t id = db.last_insert_rowid();
  auto moved = run_statement(
      db, kSetAside,
      "INSERT INTO earlier_events (restart_id, seq, event_id, device_id, entity_type, entity_id, op, "
      "hlc_wall_ms, hlc_counter, payload, created_at) SELECT ?1, seq, event_id, device_id, entity_type, "
      "entity_id, op, hlc_wall_ms, hlc_counter, payload, created_at FROM events",
      id);
  if (!moved) return core::fail(std::move(moved.error()));
  // The new log may lack what this device wrote: offered again, as the outbox holds it (NewEvent).
  if (own_device) {
    // json(payload) embeds the stored text as JSON; without it {"a":1} would go in as a quoted
    // string. A malformed payload makes the statement fail. This has to run before the events are
    // deleted, as it reads them.
    auto queued = run_statement(
        db, kSetAside,
        "INSERT OR IGNORE INTO outbox (event_id, event_json, created_at) SELECT event_id, json_object("
        "'event_id', event_id, 'entity_type', entity_type, 'entity_id', entity_id, 'op', op, "
        "'hlc_wall_ms', hlc_wall_ms, 'hlc_counter', hlc_counter, 'payload', json(payload)), ?2 "
        "FROM events WHERE device_id = ?1 ORDER BY seq",
        own_device->to_string(), time_text(core::now_utc()));
    if (!queued) return core::fail(std::move(queued.error()));
  }
  if (auto cleared = run_statement(db, kSetAside, "DELETE FROM events"); !cleared)
    return core::fail(std::move(cleared.error()));
  // The notes of events not applied name events of the log set aside.
  if (auto cleared = run_statement(db, kSetAside, "DELETE FROM events_not_applied"); !cleared)
    return core::fail(std::move(cleared.error()));
  if (auto saved = save_cursor(db, 0); !saved) return core::fail(std::move(saved.error()));
  return restart;
}

// The highest id stands for the count: 0 with no restart, 3 after ids 1, 2 and 3. That holds as
// long as rows of log_restarts are not removed.
core::Result<std::int64_t> log_generation(sqlite::Connection& db) {
  return query_value<std::int64_t>(db, "SELECT coalesce(max(id), 0) FROM log_restarts");
}

core::Result<EarlierLogs> read_earlier_logs(sqlite::Connection& db) {
  EarlierLogs out;
  // The sum over an empty table is NULL, hence the coalesce. Restarts that kept 1200 and 300 rows
  // give 1500 here, while latest shows 300.
  auto kept = query_value<std::int64_t>(db, "SELECT coalesce(sum(kept), 0) FROM log_restarts");
  if (!kept) return core::fail(std::move(kept.error()));
  out.kept = *kept;
  // The latest is picked by id and not by seen_at, so a clock set back does not change the answer.
  // The selected columns must stay in the member order of LogRestart.
  auto latest = read_first_row<LogRestart>(
      db, "SELECT seen_at, server, cursor, high_water, kept FROM log_restarts ORDER BY id DESC LIMIT 1",
      "could not read the earlier logs", [](const sqlite::Statement& row) {
        LogRestart restart;
        return read_row(row, restart, LooseTime{restart.seen_at});
      });
  if (!latest) return core::fail(std::move(latest.error()));
  out.latest = std::move(*latest);
  return out;
}

}  // namespace kiv::replica
