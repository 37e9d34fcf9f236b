#include "replica/events.hpp"

#include <algorithm>
#include <unordered_map>

#include "json/api.hpp"
#include "replica/bulk_indexes.hpp"
#include "replica/conflicts.hpp"
#include "replica/db.hpp"
#include "replica/errors.hpp"
#include "replica/files.hpp"
#include "replica/hlc.hpp"
#include "replica/memory.hpp"
#include "replica/messages.hpp"
#include "replica/not_applied.hpp"
#include "replica/read_rows.hpp"
#include "replica/rows.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::replica {

core::Result<StoredRow> store_event_row(sqlite::Connection& db, const sync::SyncEvent& event,
                                        bool ids_indexed) {
  // Bound without copies: every text outlives its statement's step.
  const auto event_id = event.event_id.text();
  const auto device_id = event.device_id.text();
  const auto entity_id = event.entity_id.text();
  std::string written;  // the payload's text when it kept none as read
  const std::string_view payload = event.payload.text(written);
  const auto created_at = time_text(event.created_at);
  auto write = [&](std::string_view sql) {
    return db.execute(sql, event.seq, sqlite::Borrowed{event_id.view()}, sqlite::Borrowed{device_id.view()},
                      sqlite::Borrowed{event.entity_type}, sqlite::Borrowed{entity_id.view()},
                      sqlite::Borrowed{json::enum_text(event.op)}, event.hlc_wall_ms, event.hlc_counter,
                      sqlite::Borrowed{payload}, sqlite::Borrowed{created_at});
  };
  // Most rows are new: only one that meets a row of its seq or event id pays for finding whether the log
  // holds it already, and else how many rows it replaces. With the ids unindexed only the seq is looked
  // at (bulk_indexes.hpp).
  auto inserted = write(
      "INSERT INTO events (seq, event_id, device_id, entity_type, entity_id, op, hlc_wall_ms, hlc_counter, "
      "payload, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (inserted) return StoredRow{1, false};
  if (!inserted.error().is_constraint())
    return core::fail(db_error("could not store replicated event", inserted.error()));
  struct Met {  // read by member order
    std::int64_t rows = 0;
    bool held = false;
  };
  auto met = read_first_row<Met>(
      db,
      ids_indexed
          ? "SELECT count(*), coalesce(max(seq = ?1 AND event_id = ?2), 0) FROM events WHERE seq = ?1 "
            "OR event_id = ?2"
          : "SELECT count(*), coalesce(max(event_id = ?2), 0) FROM events WHERE seq = ?1",
      "could not store replicated event", read_record<Met>, event.seq, sqlite::Borrowed{event_id.view()});
  if (!met) return core::fail(std::move(met.error()));
  const Met found = met->value_or(Met{});  // a count's one row
  if (found.held) return StoredRow{0, true};
  auto stored = write(
      "INSERT OR REPLACE INTO events (seq, event_id, device_id, entity_type, entity_id, op, hlc_wall_ms, "
      "hlc_counter, payload, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!stored) return core::fail(db_error("could not store replicated event", stored.error()));
  return StoredRow{1 - found.rows, false};
}

core::Status add_counted_events(sqlite::Connection& db, std::int64_t rows) {
  if (rows == 0) return {};
  return run_statement(db, "could not count replicated events",
                       "UPDATE replica_counts SET rows = rows + ?1 WHERE name = 'events'", rows);
}

namespace {

// The event's row and its materialisation, in the caller's transaction. An event the log holds already
// was applied when it was stored (or kept as not applied): it is not materialised again over what came
// after it.
core::Result<StoredRow> store_and_materialise(sqlite::Connection& db, const sync::SyncEvent& event,
                                              bool ids_indexed) {
  auto stored = store_event_row(db, event, ids_indexed);
  if (!stored) return core::fail(std::move(stored.error()));
  if (stored->held) return *stored;
  if (auto applied = materialise_event(db, event); !applied) return core::fail(std::move(applied.error()));
  return *stored;
}

// While the log's ids are unindexed: the rows above the seq at which the batch stored an event (the last
// time, when it stored it twice) that hold that event's id, as the replace would have removed them; the
// trigger counts them out. So the one applied last is always an id's highest row (bulk_indexes.hpp).
core::Status remove_rows_above_stored(sqlite::Connection& db, std::span<const sync::SyncEvent> events,
                                      std::span<const std::size_t> stored) {
  if (stored.empty()) return {};
  std::unordered_map<core::Uuid, std::int64_t> stored_at;
  std::int64_t lowest = events[stored.front()].seq;
  for (const auto i : stored) {
    stored_at[events[i].event_id] = events[i].seq;
    lowest = std::min(lowest, events[i].seq);
  }
  constexpr std::string_view kContext = "could not store replicated event";
  struct Row {  // read by member order
    std::int64_t seq = 0;
    core::Uuid event_id{};
  };
  auto rows = query_rows<Row>(db, "SELECT seq, event_id FROM events WHERE seq > ?1", kContext,
                              read_record<Row>, lowest);
  if (!rows) return core::fail(std::move(rows.error()));
  std::vector<std::int64_t> above;
  for (const auto& row : *rows) {
    const auto at = stored_at.find(row.event_id);
    if (at != stored_at.end() && row.seq > at->second) above.push_back(row.seq);
  }
  for (const auto seq : above) {
    if (auto removed = run_statement(db, kContext, "DELETE FROM events WHERE seq = ?1", seq); !removed)
      return removed;
  }
  return {};
}

// The cursor `after` gives for the applied events, written in the open transaction when it lies past
// the saved one. Whether the cursor moved.
core::Result<bool> save_cursor_after(sqlite::Connection& db, const CursorAfter& after,
                                     std::span<const sync::SyncEvent> applied) {
  if (!after) return false;
  auto saved = load_cursor(db);
  if (!saved) return core::fail(std::move(saved.error()));
  auto next = after(*saved, applied);
  if (!next) return core::fail(std::move(next.error()));
  if (!*next || **next <= *saved) return false;
  if (auto done = save_cursor(db, **next); !done) return core::fail(std::move(done.error()));
  return true;
}

struct OneApplied {
  StoredRow stored{};                  // its row of the log
  std::optional<std::string> unfit{};  // why it was kept as not applied
};

// One event in a savepoint of its own: applied, or, when what it holds cannot be applied, rolled back
// and kept as not applied. A fault of the replica is the error.
core::Result<OneApplied> apply_or_keep(sqlite::Connection& db, const sync::SyncEvent& event,
                                       bool ids_indexed) {
  auto point = sqlite::Savepoint::begin(db);
  if (!point) return core::fail(db_error("could not start local transaction", point.error()));
  auto stored = store_and_materialise(db, event, ids_indexed);
  if (stored) {
    if (auto kept = point->commit(); !kept)
      return core::fail(db_error("could not commit replicated event", kept.error()));
    return OneApplied{*stored};
  }
  if (stored.error().store_fault()) return core::fail(std::move(stored.error()));
  if (auto undone = point->rollback(); !undone)
    return core::fail(db_error("could not roll back replicated events", undone.error()));
  OneApplied out{{}, stored.error().joined()};
  auto kept = keep_not_applied(db, event, *out.unfit, ids_indexed);
  if (!kept) return core::fail(std::move(kept.error()));
  out.stored = *kept;
  return out;
}

}  // namespace

// No savepoint per event: keeping each event's first page changes for a rollback to it made the apply
// half as slow again. A failing event rolls the whole transaction back instead. An event that cannot be
// applied for what it holds is noted, and the batch is applied again with it kept as not applied and
// each event after it in a savepoint of its own, so that one pass takes any number of such events. A
// fault of the replica keeps the events before the failing one, applied once more in a fresh
// transaction (a fault among them stops the batch there in turn). The log's row count is written once,
// with the cursor.
core::Result<AppliedBatch> apply_remote_events(sqlite::Connection& db,
                                               std::span<const sync::SyncEvent> events,
                                               const CursorAfter& cursor_after) {
  std::optional<core::Error> failed;                       // the replica's first fault
  std::vector<std::pair<std::size_t, std::string>> unfit;  // events kept as not applied, in order
  while (true) {
    auto tx = sqlite::Transaction::begin(db, sqlite::Behavior::Immediate);
    if (!tx) return core::fail(db_error("could not start local transaction", tx.error()));
    auto clock = load_hlc(db);
    if (!clock) return core::fail(std::move(clock.error()));
    auto indexed = event_ids_indexed(db);
    if (!indexed) return core::fail(std::move(indexed.error()));
    std::vector<std::size_t> stored;  // the events written to the log while its ids are unindexed
    const std::size_t careful_after = unfit.empty() ? events.size() : unfit.front().first;
    std::size_t applied = 0;
    std::size_t next_unfit = 0;
    std::int64_t rows = 0;
    std::optional<core::Error> fault;
    bool again = false;
    for (; applied < events.size(); ++applied) {
      const auto& event = events[applied];
      core::Result<StoredRow> added = StoredRow{};
      if (next_unfit < unfit.size() && unfit[next_unfit].first == applied) {
        added = keep_not_applied(db, event, unfit[next_unfit++].second, *indexed);
      } else if (applied > careful_after) {
        auto one = apply_or_keep(db, event, *indexed);
        if (!one) {
          added = core::fail(std::move(one.error()));
        } else {
          added = one->stored;
          if (one->unfit)
            unfit.insert(unfit.begin() + static_cast<std::ptrdiff_t>(next_unfit++),
                         {applied, std::move(*one->unfit)});
        }
      } else if (added = store_and_materialise(db, event, *indexed); !added && !added.error().store_fault()) {
        unfit.emplace_back(applied, added.error().joined());
        again = true;
        break;
      }
      if (!added) {
        fault = std::move(added.error());
        break;
      }
      rows += added->rows;
      if (!*indexed && !added->held) stored.push_back(applied);
      receive(*clock, event.hlc_wall_ms, event.hlc_counter);
    }
    if (again || fault) {
      if (auto undone = tx->rollback(); !undone)
        return core::fail(db_error("could not roll back replicated events", undone.error()));
      if (fault) {
        failed = std::move(fault);
        events = events.first(applied);
        std::erase_if(unfit, [&](const auto& u) { return u.first >= applied; });
      }
      continue;
    }
    if (auto removed = remove_rows_above_stored(db, events, stored); !removed)
      return core::fail(std::move(removed.error()));
    if (auto counted = add_counted_events(db, rows); !counted) return core::fail(std::move(counted.error()));
    auto moved = save_cursor_after(db, cursor_after, events);
    if (!moved) return core::fail(std::move(moved.error()));
    // The clock takes a batch whole, or the part of it that the cursor moved past: those events are not
    // applied again, so the clock must not lag behind them.
    if (!failed || (*moved && applied > 0)) {
      if (auto saved = advance_hlc(db, *clock); !saved) return core::fail(std::move(saved.error()));
    }
    if (auto committed = tx->commit(); !committed)
      return core::fail(db_error("could not commit replicated event", committed.error()));
    if (failed) return core::fail(std::move(*failed));
    AppliedBatch out;
    out.not_applied.reserve(unfit.size());
    for (auto& [at, reason] : unfit)
      out.not_applied.push_back(NotApplied{events[at].seq, events[at].event_id, std::move(reason)});
    return out;
  }
}

core::Status materialise_event(sqlite::Connection& db, const sync::SyncEvent& event) {
  if (event.op == sync::EventOp::Signal) return {};
  const std::string& type = event.entity_type;
  if (type == sync::entity::kMessage) return materialise_message_event(db, event);
  if (type == sync::entity::kConversation) return materialise_conversation_event(db, event);
  if (type == sync::entity::kMemoryItem) return materialise_memory_event(db, event);
  if (type == sync::entity::kMemoryConflict) return materialise_conflict_resolution(db, event);
  if (type == sync::entity::kFile) return materialise_file_event(db, event);
  if (type == sync::entity::kFileChunk) return materialise_file_chunk_event(db, event);
  return {};
}

core::Result<std::vector<api::StoredEvent>> list_events(sqlite::Connection& db, std::int64_t limit) {
  return query_rows<api::StoredEvent>(  // by member order
      db,
      "SELECT seq, event_id, device_id, entity_type, entity_id, op, hlc_wall_ms, hlc_counter, payload, "
      "created_at FROM events ORDER BY seq DESC LIMIT ?1",
      "could not read replicated events", read_record<api::StoredEvent>, limit);
}

core::Result<std::int64_t> count_events(sqlite::Connection& db) {
  return query_value<std::int64_t>(db, "SELECT rows FROM replica_counts WHERE name = 'events'");
}

}  // namespace kiv::replica
