#pragma once
// The outbox: this device's events that the centre has not confirmed yet, oldest first.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-sync/event.hpp"
#include "replica/read_rows.hpp"
#include "sqlite/connection.hpp"

namespace kiv::replica {

// Queues the event once: a second queueing of the same event id keeps the first row and succeeds.
// Failures: "event is not serialisable", "could not queue event locally".
core::Status queue_event(sqlite::Connection& db, const sync::NewEvent& event);

// At most `limit` queued events, oldest first (queueing order breaks ties of equal times), leaving out
// those set aside; removes nothing. A row that does not read: "queued event is corrupt; remove it from
// the outbox".
core::Result<std::vector<sync::NewEvent>> read_outbox(sqlite::Connection& db, std::int64_t limit);

// At most `limit` of the events set aside, the one set aside longest ago first; the same failures.
core::Result<std::vector<sync::NewEvent>> read_set_aside(sqlite::Connection& db, std::int64_t limit);

// Every queued event, those set aside included.
core::Result<std::int64_t> count_outbox(sqlite::Connection& db);

// Removing an event that is not queued is no error; "could not remove event from the outbox".
core::Status remove_outbox_event(sqlite::Connection& db, const core::Uuid& event_id);
// The same for many, in one statement.
core::Status remove_outbox_events(sqlite::Connection& db, std::span<const core::Uuid> event_ids);

// Sets a queued event aside with the centre's reason, or, when it is aside already, renews its reason
// and puts it behind the others; an event no longer queued is left alone. "could not set the event
// aside".
core::Status set_event_aside(sqlite::Connection& db, const core::Uuid& event_id, std::string_view reason);

// The reason is of the one set aside (or refused again) last.
using SetAside = ReasonCount;
core::Result<SetAside> read_set_aside_summary(sqlite::Connection& db);

}  // namespace kiv::replica
