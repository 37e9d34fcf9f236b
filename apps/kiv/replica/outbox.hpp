#pragma once
// The outbox: this device's events that the centre has not confirmed yet, oldest first.

#include <cstdint>
#include <vector>

#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-sync/event.hpp"
#include "sqlite/connection.hpp"

namespace kiv::replica {

// Queues the event once: a second queueing of the same event id keeps the first row and succeeds.
// Failures: "event is not serialisable", "could not queue event locally".
core::Status queue_event(sqlite::Connection& db, const sync::NewEvent& event);

// At most `limit` queued events, oldest first (queueing order breaks ties of equal times); removes
// nothing. A row that does not read: "queued event is corrupt; remove it from the outbox".
core::Result<std::vector<sync::NewEvent>> read_outbox(sqlite::Connection& db, std::int64_t limit);

core::Result<std::int64_t> count_outbox(sqlite::Connection& db);

// Removing an event that is not queued is no error; "could not remove event from the outbox".
core::Status remove_outbox_event(sqlite::Connection& db, const core::Uuid& event_id);

}  // namespace kiv::replica
