#include "replica/outbox.hpp"

#include <exception>

#include "json/api.hpp"
#include "replica/errors.hpp"
#include "replica/read_rows.hpp"
#include "replica/rows.hpp"

namespace kiv::replica {

core::Status queue_event(sqlite::Connection& db, const sync::NewEvent& event) {
  std::string text;
  try {
    text = json::to_text(event);
  } catch (const std::exception& e) {
    return core::fail(core::Error(e.what()).context("event is not serialisable"));
  }
  auto done =
      db.execute("INSERT OR IGNORE INTO outbox (event_id, event_json, created_at) VALUES (?1, ?2, ?3)",
                 event.event_id.to_string(), text, time_text(core::now_utc()));
  if (!done) return core::fail(db_error("could not queue event locally", done.error()));
  return {};
}

core::Result<std::vector<sync::NewEvent>> read_outbox(sqlite::Connection& db, std::int64_t limit) {
  auto stmt = db.prepare("SELECT event_json FROM outbox ORDER BY created_at ASC, rowid ASC LIMIT ?1");
  if (!stmt) return core::fail(db_error(stmt.error()));
  if (auto bound = stmt->bind(1, limit); !bound) return core::fail(db_error(bound.error()));
  std::vector<sync::NewEvent> events;
  while (true) {
    auto step = stmt->step();
    if (!step) return core::fail(db_error(step.error()));
    if (*step == sqlite::Step::Done) break;
    auto text = stmt->column_text(0);
    if (!text) return core::fail(db_error(text.error()));
    auto event = json::from_text<sync::NewEvent>(*text);
    if (!event)
      return core::fail(
          core::Error(event.error().text()).context("queued event is corrupt; remove it from the outbox"));
    events.push_back(std::move(*event));
  }
  return events;
}

core::Result<std::int64_t> count_outbox(sqlite::Connection& db) {
  return query_value<std::int64_t>(db, "SELECT rows FROM replica_counts WHERE name = 'outbox'");
}

core::Status remove_outbox_event(sqlite::Connection& db, const core::Uuid& event_id) {
  auto done = db.execute("DELETE FROM outbox WHERE event_id = ?1", event_id.to_string());
  if (!done) return core::fail(db_error("could not remove event from the outbox", done.error()));
  return {};
}

}  // namespace kiv::replica
