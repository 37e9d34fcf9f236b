#pragma once
// The synchronisation log, its cursors and the owner's high-water mark. Every function runs one
// statement by itself (it commits on its own) and gives the database's error unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-store/error.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

// Where a newly appended event landed.
struct InsertedEvent {
  std::int64_t seq = 0;
  core::UtcTime created_at;
};

struct EventInsert {
  core::Uuid event_id;
  core::Uuid user_id;
  core::Uuid device_id;
  std::string entity_type;  // as received
  core::Uuid entity_id;
  std::string op;
  std::string payload_json;  // compact JSON text
  std::int64_t hlc_wall_ms = 0;
  std::uint32_t hlc_counter = 0;
};

// Appends the event unless the log already holds (device_id, event_id): none then.
StoreResult<std::optional<InsertedEvent>> insert_sync_event(pqxx::connection& conn, const EventInsert& event);

// One row of sync_events as a pull reads it.
struct SyncEventRow {
  std::int64_t seq = 0;
  core::Uuid event_id;
  core::Uuid device_id;
  std::string entity_type;
  core::Uuid entity_id;
  std::string op;
  json::Value payload;
  std::int64_t hlc_wall_ms = 0;
  std::int32_t hlc_counter = 0;
  core::UtcTime created_at;
};

// The user's events with seq above since, ascending, at most limit.
StoreResult<std::vector<SyncEventRow>> select_events_since(pqxx::connection& conn, const core::Uuid& user_id,
                                                           std::int64_t since, std::int64_t limit);

// Highest seq of the user's log, 0 when empty.
StoreResult<std::int64_t> read_user_high_water(pqxx::connection& conn, const core::Uuid& user_id);

// Moves the device's cursor: last_seq never backwards; the pull or push time set to now when flagged.
StoreStatus upsert_sync_cursor(pqxx::connection& conn, const core::Uuid& device_id, std::int64_t last_seq,
                               bool pulled, bool pushed);

// The device's last_seq; none when it has no cursor row.
StoreResult<std::optional<std::int64_t>> read_device_cursor(pqxx::connection& conn, const core::Uuid& device_id);

}  // namespace kiv::store
