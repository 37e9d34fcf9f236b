#pragma once
// The centre's memory store: one accepted memory_item event creates the item, or merges its value three
// ways against the stored value and the ancestor the device sent, recording a version; what the merge
// cannot decide becomes an open, reviewable conflict that keeps both sides.
//
// apply_memory_event runs under a savepoint in the caller's transaction and holds the item's locks
// until that transaction ends: events for one item (by id or by owner, kind and key) are applied one
// after another, each against the value the previous one left.

#include <cstdint>
#include <variant>

#include "kiv-core/uuid.hpp"
#include "kiv-store/memory_rows.hpp"
#include "kiv-store/outcome.hpp"
#include "kiv-sync/payloads.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

struct MemoryEventOutcome {
  struct Created {
    MemoryItemRow item;
  };
  struct Updated {
    MemoryItemRow item;
  };
  struct ConflictOpened {
    MemoryItemRow item;
    MemoryConflictRow conflict;
  };
  std::variant<Created, Updated, ConflictOpened> value;
};

// The event's stamp and origin, copied into the version row and the incoming conflict candidates.
struct MemoryEventSource {
  core::Uuid device_id;
  core::Uuid event_id;
  std::int64_t hlc_wall_ms = 0;
  std::uint32_t hlc_counter = 0;
};

// InvalidInput "unknown memory kind: {}" before any statement; any database failure (an open conflict
// already on the item, a primary-key clash with a deleted item, an unknown source message) rolls the
// event's statements back and leaves `tx` usable.
Outcome<MemoryEventOutcome> apply_memory_event(pqxx::dbtransaction& tx, const core::Uuid& user_id,
                                               const core::Uuid& entity_id, const MemoryEventSource& source,
                                               const sync::MemoryPayload& payload);

}  // namespace kiv::store
