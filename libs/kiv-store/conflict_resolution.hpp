#pragma once
// Settling an open memory conflict: the item's value is recomputed from the conflict's three stored
// values and the choice (for one named path, or for all), written with a new version, and the conflict
// is closed as "resolved" or "dismissed".
//
// Runs under a savepoint in the caller's transaction. It locks the item row and then the conflict row
// (the order the memory store takes them too), so of two resolutions of one conflict only the first
// applies; the second finds no open conflict.

#include <optional>
#include <string>

#include "kiv-core/enums.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-store/memory_rows.hpp"
#include "kiv-store/outcome.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

struct ConflictResolutionOutcome {
  MemoryConflictRow conflict;
  MemoryItemRow item;
};

// NotFound "open conflict {}"; InvalidInput "conflict has no field named {}" or "conflict not fully
// resolved"; all before any write. `field` as pushed: none names no field, "" names the whole value.
Outcome<ConflictResolutionOutcome> apply_conflict_resolution(
    pqxx::dbtransaction& tx, const core::Uuid& user_id, const core::Uuid& conflict_id,
    const std::optional<std::string>& field, core::ConflictChoice choice, const core::Uuid& author_device_id,
    const core::Uuid& source_event_id);

}  // namespace kiv::store
