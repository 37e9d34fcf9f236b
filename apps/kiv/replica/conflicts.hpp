#pragma once
// Reviewable memory conflicts: their reads, the local resolution by a choice, and the replicated
// resolution that another device's choice arrives as.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "kiv-api/memory.hpp"
#include "kiv-core/enums.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-sync/event.hpp"
#include "replica/memory.hpp"
#include "sqlite/connection.hpp"

namespace kiv::replica {

// One row of `memory_conflicts` (its clock columns are not part of the record): the conflict as the
// routes show it, with its candidates two per disagreeing path (this replica's side first), and the
// three values it was opened from, read as null when not JSON. A row read back holds one of the four
// states.
struct MemoryConflict : api::ConflictDto {
  json::Value base_value;
  json::Value first_value;
  json::Value second_value;
};

// Newest first, only open ones when asked; "could not list conflicts".
core::Result<std::vector<MemoryConflict>> list_conflicts(sqlite::Connection& db, bool open_only,
                                                         std::int64_t limit);
// "could not read conflict".
core::Result<std::optional<MemoryConflict>> get_conflict(sqlite::Connection& db, const core::Uuid& id);

// Resolves an open conflict by a choice, for one named field (the others keep the base value) or for
// all of them, and returns the memory with its new value and version. The memory, its new version and
// the closed conflict are written in one transaction (a savepoint inside the caller's transaction), which
// checks again that the conflict is open.
// Failures: "conflict {} not found", "conflict {} is already resolved", "conflict has no field named {}",
// "conflict is not fully resolved", "memory item {} not found".
core::Result<MemoryItem> resolve_memory_conflict(sqlite::Connection& db, const core::Uuid& conflict_id,
                                                 core::ConflictChoice choice,
                                                 std::optional<std::string_view> field);

// The "memory_conflict" branch of the materialisation: applies a resolution made elsewhere to the
// open conflict of the same id; anything else (applied before, unknown or closed conflict) changes
// nothing. Failures: "replicated conflict resolution has an invalid payload", "unknown conflict choice {}",
// "conflict could not be resolved locally", "memory for conflict is missing locally".
core::Status materialise_conflict_resolution(sqlite::Connection& db, const sync::SyncEvent& event);

}  // namespace kiv::replica
