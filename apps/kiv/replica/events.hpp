#pragma once
// The replica's copy of the centre's log, and the materialisation of events, replicated or made on
// this device, into the entity tables.

#include <cstdint>
#include <span>
#include <vector>

#include "kiv-api/conversation.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-sync/event.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/statement.hpp"

namespace kiv::replica {

// Applies a batch in order, one write transaction per event; the first failing event stops the batch
// (those before it stay applied). The clock merges the batch's stamps and is saved once, after the
// whole batch. The caller advances the cursor only after this succeeded.
core::Status apply_remote_events(sqlite::Connection& db, std::span<const sync::SyncEvent> events);

// Stores one replicated event in `events` and materialises it, in one transaction. Failures:
// "could not start local transaction", "could not store replicated event", the branch's error,
// "could not commit replicated event".
core::Status store_remote_event(sqlite::Connection& db, const sync::SyncEvent& event);

// Materialises an event made on this device (seq 0, this device as author) without entering the log.
// Failures: the database error of beginning, the branch's error, "could not commit local event
// materialisation".
core::Status materialise_local_event(sqlite::Connection& db, const core::Uuid& device_id,
                                     const sync::NewEvent& event);

// Dispatches by entity type; runs inside the caller's transaction and commits nothing. "signal"
// events and unknown entity types write nothing.
core::Status materialise_event(sqlite::Connection& db, const sync::SyncEvent& event);

// The newest `limit` events of the log, newest first; "could not read replicated events".
core::Result<std::vector<api::StoredEvent>> list_events(sqlite::Connection& db, std::int64_t limit);

core::Result<std::int64_t> count_events(sqlite::Connection& db);

// Columns seq, event_id, device_id, entity_type, entity_id, op, hlc_wall_ms, hlc_counter, payload,
// created_at.
sqlite::Result<api::StoredEvent> stored_event_from_row(const sqlite::Statement& row);

}  // namespace kiv::replica
