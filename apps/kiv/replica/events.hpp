#pragma once
// The replica's copy of the centre's log, and the materialisation of events, replicated or made on
// this device, into the entity tables.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "kiv-api/conversation.hpp"
#include "kiv-core/error.hpp"
#include "kiv-sync/event.hpp"
#include "replica/not_applied.hpp"
#include "replica/stored_row.hpp"
#include "sqlite/connection.hpp"

namespace kiv::replica {

// The cursor to save with a batch, from the cursor saved before it and the events applied: the whole
// batch, or those before a failing event; it runs in the batch's transaction. None, or a cursor at or
// below the saved one, leaves the saved cursor as it is: the cursor only rises (only setting the log
// aside lowers it). An error fails the batch.
using CursorAfter = std::function<core::Result<std::optional<std::int64_t>>(
    std::int64_t saved, std::span<const sync::SyncEvent> applied)>;

struct AppliedBatch {
  std::vector<NotApplied> not_applied;  // the events kept without their materialisation, in order
};

// Applies a batch (a pull page or an events frame) in one write transaction, in order. An event that
// cannot be applied for what it holds (a payload it cannot read, a value its materialiser refuses) is
// kept in the log as not applied, with the reason (not_applied.hpp), and the batch goes on. A fault of
// the replica (Error::store_fault: any error of the database, from the disk or a lock to a missing
// table or a stored row that does not read) stops the batch: the events before it commit with
// the cursor `cursor_after` gives for them, and that error is returned; nothing of it is kept. The clock
// merges the stamps of the events the cursor moved past (a batch that fails without moving the cursor
// leaves the clock as it was, since it is applied again). After the whole batch the clock merges its
// stamps and the cursor is saved, in the same transaction. Without `cursor_after` the cursor is not
// written. An event the log holds already (its id at its seq) is passed without being applied again.
core::Result<AppliedBatch> apply_remote_events(sqlite::Connection& db,
                                               std::span<const sync::SyncEvent> events,
                                               const CursorAfter& cursor_after = nullptr);

// The event's row of the log, in the caller's transaction; "could not store replicated event". A row
// of the same seq and event id is left as it is (held); one of the same seq or event id alone is
// replaced (a log numbered again). While the ids are unindexed (`ids_indexed` false, bulk_indexes.hpp)
// only a row of the same seq is found. The caller adds the change in the log's rows to the count with
// add_counted_events.
core::Result<StoredRow> store_event_row(sqlite::Connection& db, const sync::SyncEvent& event,
                                        bool ids_indexed);

// The log's row count (replica_counts) moved by `rows`, in the caller's transaction. Removals are
// counted by a trigger; inserts by the writer, once per commit.
core::Status add_counted_events(sqlite::Connection& db, std::int64_t rows);

// Dispatches by entity type; runs inside the caller's transaction and commits nothing. "signal"
// events and unknown entity types write nothing.
core::Status materialise_event(sqlite::Connection& db, const sync::SyncEvent& event);

// The newest `limit` events of the log, newest first; "could not read replicated events".
core::Result<std::vector<api::StoredEvent>> list_events(sqlite::Connection& db, std::int64_t limit);

core::Result<std::int64_t> count_events(sqlite::Connection& db);

}  // namespace kiv::replica
