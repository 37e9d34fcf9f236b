#pragma once
// Memories of the replica: one item per kind and key with its current value, every version it had,
// and the materialisation of memory events, merged three ways against the local value; what the
// merge cannot reconcile opens a reviewable conflict.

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
#include "kiv-sync/payloads.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/statement.hpp"

namespace kiv::replica {

// One row of `memory_items` (embedding_json is never read): the item as the routes show it, and what
// the merge keeps beside it. A row read back holds one of the six kinds and one of the four conflict
// states.
struct MemoryItem : api::MemoryDto {
  std::optional<json::Value> base_value;
  std::int64_t hlc_wall_ms = 0;
  std::uint32_t hlc_counter = 0;
  std::int64_t seq = 0;
};

using MemoryVersion = api::MemoryVersionDto;

// Finds by kind and key; "could not read memory" (the local variant: "could not read local memory").
core::Result<std::optional<MemoryItem>> find_memory_by_key(sqlite::Connection& db, core::MemoryKind kind,
                                                           std::string_view key);
core::Result<std::optional<MemoryItem>> find_local_memory_by_key(sqlite::Connection& db,
                                                                 core::MemoryKind kind, std::string_view key);
// Gets by id; "could not read memory" (the local variant: "could not read local memory").
core::Result<std::optional<MemoryItem>> get_memory(sqlite::Connection& db, const core::Uuid& id);
core::Result<std::optional<MemoryItem>> get_local_memory(sqlite::Connection& db, const core::Uuid& id);

// Latest update first; "could not list memories".
core::Result<std::vector<api::MemoryDto>> list_memories(sqlite::Connection& db, std::int64_t limit);
// Newest version first; "could not read memory versions".
core::Result<std::vector<MemoryVersion>> list_memory_versions(sqlite::Connection& db,
                                                              const core::Uuid& item_id, std::int64_t limit);

// Replaces the row with the same id (and, by the unique index, the one with the same kind and key);
// "could not store memory in the local replica".
core::Status upsert_memory_item(sqlite::Connection& db, const MemoryItem& item);
// The item's current version, value, stamp and creation time under `item_id`;
// "could not store memory version locally".
core::Status insert_memory_version(sqlite::Connection& db, const core::Uuid& item_id, const MemoryItem& item,
                                   const core::Uuid& author_device_id, const core::Uuid& source_event_id);

// The "memory_item" branch of the materialisation, inside the caller's transaction: creates the item,
// adds the merged value as the next version, or opens a conflict. An event already applied, or one that
// already opened a conflict, writes nothing. "replicated memory has an invalid payload", "invalid
// replicated memory kind {}" for a kind outside the six.
core::Status materialise_memory_event(sqlite::Connection& db, const sync::SyncEvent& event);

// True when a version row names the event as its source.
core::Result<bool> memory_event_applied(sqlite::Connection& db, const core::Uuid& event_id);

// The same for a memory_item event, counting only a version filed under its item (the one of its entity
// id, or of its kind and key) or under the item of a closed conflict; answers as memory_event_applied.
core::Result<bool> memory_item_event_applied(sqlite::Connection& db, const sync::SyncEvent& event,
                                             const sync::MemoryPayload& payload);

// The columns of `memory_items` in table order ("SELECT *").
sqlite::Result<MemoryItem> memory_item_from_row(const sqlite::Statement& row);

}  // namespace kiv::replica
