#include "kiv-store/sync.hpp"

#include "kiv-store/columns.hpp"

namespace kiv::store {
namespace {

constexpr const char* kInsertEvent =
    "INSERT INTO sync_events (event_id, user_id, device_id, entity_type, entity_id, op, payload, hlc_wall_ms, "
    "hlc_counter) VALUES ($1, $2, $3, $4, $5, $6, $7::jsonb, $8, $9) "
    "ON CONFLICT (device_id, event_id) DO NOTHING RETURNING seq, created_at";

constexpr const char* kSelectSince =
    "SELECT seq, event_id, device_id, entity_type, entity_id, op, payload, hlc_wall_ms, hlc_counter, created_at "
    "FROM sync_events WHERE user_id = $1 AND seq > $2 ORDER BY seq ASC LIMIT $3";

constexpr const char* kHighWater = "SELECT COALESCE(MAX(seq), 0) FROM sync_events WHERE user_id = $1";

constexpr const char* kUpsertCursor =
    "INSERT INTO sync_cursors (device_id, last_seq, last_pull_at, last_push_at) VALUES ($1, $2, $3, $4) "
    "ON CONFLICT (device_id) DO UPDATE SET last_seq = GREATEST(sync_cursors.last_seq, EXCLUDED.last_seq), "
    "last_pull_at = COALESCE(EXCLUDED.last_pull_at, sync_cursors.last_pull_at), "
    "last_push_at = COALESCE(EXCLUDED.last_push_at, sync_cursors.last_push_at), updated_at = now()";

constexpr const char* kReadCursor = "SELECT last_seq FROM sync_cursors WHERE device_id = $1";

std::optional<std::string> now_if(bool flag) {
  if (!flag) return std::nullopt;
  return time_param(core::now_utc());
}

}  // namespace

StoreResult<std::optional<InsertedEvent>> insert_sync_event(pqxx::connection& conn, const EventInsert& e) {
  try {
    pqxx::nontransaction tx(conn);
    auto rows = tx.exec_params(kInsertEvent, uuid_param(e.event_id), uuid_param(e.user_id), uuid_param(e.device_id),
                               e.entity_type, uuid_param(e.entity_id), e.op, e.payload_json, e.hlc_wall_ms,
                               static_cast<std::int32_t>(e.hlc_counter));
    if (rows.empty()) return std::nullopt;
    return InsertedEvent{rows[0][0].as<std::int64_t>(), read_time(rows[0][1])};
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

StoreResult<std::vector<SyncEventRow>> select_events_since(pqxx::connection& conn, const core::Uuid& user_id,
                                                           std::int64_t since, std::int64_t limit) {
  try {
    pqxx::nontransaction tx(conn);
    auto rows = tx.exec_params(kSelectSince, uuid_param(user_id), since, limit);
    std::vector<SyncEventRow> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
      out.push_back(SyncEventRow{r["seq"].as<std::int64_t>(), read_uuid(r["event_id"]), read_uuid(r["device_id"]),
                                 read_text(r["entity_type"]), read_uuid(r["entity_id"]), read_text(r["op"]),
                                 read_json(r["payload"]), r["hlc_wall_ms"].as<std::int64_t>(),
                                 r["hlc_counter"].as<std::int32_t>(), read_time(r["created_at"])});
    }
    return out;
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

StoreResult<std::int64_t> read_user_high_water(pqxx::connection& conn, const core::Uuid& user_id) {
  try {
    pqxx::nontransaction tx(conn);
    auto rows = tx.exec_params(kHighWater, uuid_param(user_id));
    return rows[0][0].as<std::int64_t>();
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

StoreStatus upsert_sync_cursor(pqxx::connection& conn, const core::Uuid& device_id, std::int64_t last_seq,
                               bool pulled, bool pushed) {
  try {
    pqxx::nontransaction tx(conn);
    auto pull_at = now_if(pulled);
    auto push_at = now_if(pushed);
    tx.exec_params(kUpsertCursor, uuid_param(device_id), last_seq, pull_at, push_at);
    return {};
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

StoreResult<std::optional<std::int64_t>> read_device_cursor(pqxx::connection& conn, const core::Uuid& device_id) {
  try {
    pqxx::nontransaction tx(conn);
    auto rows = tx.exec_params(kReadCursor, uuid_param(device_id));
    if (rows.empty()) return std::nullopt;
    return rows[0]["last_seq"].as<std::int64_t>();
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

}  // namespace kiv::store
