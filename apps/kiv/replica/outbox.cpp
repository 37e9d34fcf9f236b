/*
 * Holds events waiting to be sent as JSON text, one row per event, with a second table marking
 * those set aside. Setting an event aside leaves its outbox row in place: the normal read skips
 * marked events, and the other read joins the mark back to the row for its text. Both reads share
 * one helper that parses the stored JSON.
 */
#include "replica/outbox.hpp"

#include <exception>

#include "json/api.hpp"
#include "replica/errors.hpp"
#include "replica/read_rows.hpp"
#include "replica/rows.hpp"

namespace kiv::replica {

// Queuing an event id that is already there succeeds and changes nothing: the first text and its
// place in the order stay.
core::Status queue_event(sqlite::Connection& db, const sync::NewEvent& event) {
  std::string text;
  // Serialising can throw, and this function reports failures as a status, so the exception is
  // turned into an error before anything is written.
  try {
    text = json::to_text(event);
  } catch (const std::exception& e) {
    return core::fail(core::Error(e.what()).context("event is not serialisable"));
  }
  return run_statement(db, "could not queue event locally",
                       "INSERT OR IGNORE INTO outbox (event_id, event_json, created_at) VALUES (?1, ?2, ?3)",
                       event.event_id.to_string(), text, time_text(core::now_utc()));
}

namespace {

// The statement must select event_json as its first column and take the limit as ?1.
core::Result<std::vector<sync::NewEvent>> read_queued(sqlite::Connection& db, std::string_view sql,
                                                      std::int64_t limit) {
  return query_rows<sync::NewEvent>(
      db, sql, "",
      [](const sqlite::Statement& row) -> core::Result<sync::NewEvent> {
        auto text = row.column_text(0);
        if (!text) return core::fail(db_error(text.error()));
        auto event = json::from_text<sync::NewEvent>(*text);
        // Text that no longer parses is reported as an error instead of being skipped, so a queued
        // event does not vanish silently.
        if (!event)
          return core::fail(core::Error(event.error().text())
                                .context("queued event is corrupt; remove it from the outbox"));
        return std::move(*event);
      },
      limit);
}

}  // namespace

// Oldest first, with rowid keeping the insertion order of events queued at the same time.
core::Result<std::vector<sync::NewEvent>> read_outbox(sqlite::Connection& db, std::int64_t limit) {
  return read_queued(db,
                     "SELECT o.event_json FROM outbox o WHERE NOT EXISTS "
                     "(SELECT 1 FROM outbox_aside a WHERE a.event_id = o.event_id) "
                     "ORDER BY o.created_at ASC, o.rowid ASC LIMIT ?1",
                     limit);
}

// The inner join passes over a mark whose event has left the outbox, since there is no text to
// return for it.
core::Result<std::vector<sync::NewEvent>> read_set_aside(sqlite::Connection& db, std::int64_t limit) {
  return read_queued(db,
                     "SELECT o.event_json FROM outbox_aside a JOIN outbox o ON o.event_id = a.event_id "
                     "ORDER BY a.set_aside_at ASC, a.rowid ASC LIMIT ?1",
                     limit);
}

// Reads a kept counter rather than counting rows, so the result is right only while that counter
// follows the table.
core::Result<std::int64_t> count_outbox(sqlite::Connection& db) {
  return query_value<std::int64_t>(db, "SELECT rows FROM replica_counts WHERE name = 'outbox'");
}

core::Status remove_outbox_event(sqlite::Connection& db, const core::Uuid& event_id) {
  return run_statement(db, "could not remove event from the outbox", "DELETE FROM outbox WHERE event_id = ?1",
                       event_id.to_string());
}

// One statement removes the whole batch, so either every listed id is gone or, on an error, none
// is. Ids that are not queued are ignored. SQLite limits the parameters of a statement; a span
// beyond that fails at prepare, before any deletion.
core::Status remove_outbox_events(sqlite::Connection& db, std::span<const core::Uuid> event_ids) {
  if (event_ids.empty()) return {};
  if (event_ids.size() == 1) return remove_outbox_event(db, event_ids.front());
  std::string sql = "DELETE FROM outbox WHERE event_id IN (?";
  // Starts at 1 because the text already holds the first mark: three ids give "IN (?, ?, ?)".
  for (std::size_t i = 1; i < event_ids.size(); ++i) sql += ", ?";
  sql += ")";
  // Not kept in the connection's cache: the text differs with every count.
  auto stmt = db.prepare(sql);
  if (!stmt) return core::fail(db_error("could not remove event from the outbox", stmt.error()));
  for (std::size_t i = 0; i < event_ids.size(); ++i) {
    // SQLite numbers parameters from 1, hence the shift from the zero-based index.
    if (auto bound = stmt->bind(static_cast<int>(i + 1), event_ids[i].to_string()); !bound)
      return core::fail(db_error("could not remove event from the outbox", bound.error()));
  }
  if (auto done = stmt->execute(); !done)
    return core::fail(db_error("could not remove event from the outbox", done.error()));
  return {};
}

// Selecting from the outbox means an id that is not queued inserts no mark, yet the call still
// succeeds. A second call for the same event replaces its reason and time.
core::Status set_event_aside(sqlite::Connection& db, const core::Uuid& event_id, std::string_view reason) {
  return run_statement(db, "could not set the event aside",
                       "INSERT OR REPLACE INTO outbox_aside (event_id, reason, set_aside_at) "
                       "SELECT event_id, ?2, ?3 FROM outbox WHERE event_id = ?1",
                       event_id.to_string(), std::string(reason), time_text(core::now_utc()));
}

core::Result<SetAside> read_set_aside_summary(sqlite::Connection& db) {
  return read_reason_count(db, "SELECT count(*) FROM outbox_aside",
                           "SELECT reason FROM outbox_aside ORDER BY set_aside_at DESC, rowid DESC LIMIT 1");
}

}  // namespace kiv::replica
