#include "kiv-store/sync.hpp"

#include <fmt/format.h>

#include <pqxx/pqxx>
#include <unordered_map>

#include "kiv-store/columns.hpp"

namespace kiv::store {
namespace {

constexpr const char* kSelectSince =
    "SELECT seq, event_id, device_id, entity_type, entity_id, op, payload, hlc_wall_ms, hlc_counter, "
    "created_at "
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

StoreResult<std::vector<std::optional<InsertedEvent>>> insert_sync_events(
    pqxx::transaction_base& tx, std::span<const EventInsert> events) {
  std::vector<std::optional<InsertedEvent>> out(events.size());
  if (events.empty()) return out;
  try {
    // VALUES in the batch's order: seq is drawn row after row, so it follows that order.
    std::string sql =
        "INSERT INTO sync_events (event_id, user_id, device_id, entity_type, entity_id, op, payload, "
        "hlc_wall_ms, "
        "hlc_counter) VALUES ";
    std::vector<std::string> values;
    values.reserve(events.size() * 9);
    std::unordered_map<std::string, std::size_t> index_of;
    for (std::size_t k = 0; k < events.size(); ++k) {
      const auto& e = events[k];
      const std::size_t p = k * 9;
      fmt::format_to(std::back_inserter(sql), "{}(${}, ${}, ${}, ${}, ${}, ${}, ${}::jsonb, ${}, ${})",
                     k ? ", " : "", p + 1, p + 2, p + 3, p + 4, p + 5, p + 6, p + 7, p + 8, p + 9);
      values.push_back(uuid_param(e.event_id));
      values.push_back(uuid_param(e.user_id));
      values.push_back(uuid_param(e.device_id));
      values.push_back(e.entity_type);
      values.push_back(uuid_param(e.entity_id));
      values.push_back(e.op);
      values.push_back(e.payload_json);
      values.push_back(std::to_string(e.hlc_wall_ms));
      values.push_back(std::to_string(static_cast<std::int32_t>(e.hlc_counter)));
      index_of.emplace(values[p], k);
    }
    sql += " ON CONFLICT (device_id, event_id) DO NOTHING RETURNING event_id, seq, created_at";
    auto rows = tx.exec_params(sql, pqxx::prepare::make_dynamic_params(values));
    for (const auto& r : rows) {
      auto at = index_of.find(read_uuid(r[0]).to_string());
      if (at == index_of.end()) throw ColumnError("column event_id: an event the insert was not given");
      out[at->second] = InsertedEvent{r[1].as<std::int64_t>(), read_time(r[2])};
    }
    return out;
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

StoreResult<std::vector<SyncEventRow>> select_events_since(pqxx::transaction_base& tx,
                                                           const core::Uuid& user_id, std::int64_t since,
                                                           std::int64_t limit) {
  try {
    auto rows = tx.exec_params(kSelectSince, uuid_param(user_id), since, limit);
    std::vector<SyncEventRow> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
      out.push_back(SyncEventRow{r[0].as<std::int64_t>(), read_uuid(r[1]), read_uuid(r[2]), read_text(r[3]),
                                 read_uuid(r[4]), read_text(r[5]), read_text(r[6]), r[7].as<std::int64_t>(),
                                 r[8].as<std::int32_t>(), read_time(r[9])});
    }
    return out;
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

StoreResult<std::int64_t> read_user_high_water(pqxx::transaction_base& tx, const core::Uuid& user_id) {
  try {
    auto rows = tx.exec_params(kHighWater, uuid_param(user_id));
    return rows[0][0].as<std::int64_t>();
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

StoreStatus upsert_sync_cursor(pqxx::transaction_base& tx, const core::Uuid& device_id, std::int64_t last_seq,
                               bool pulled, bool pushed) {
  try {
    auto pull_at = now_if(pulled);
    auto push_at = now_if(pushed);
    tx.exec_params(kUpsertCursor, uuid_param(device_id), last_seq, pull_at, push_at);
    return {};
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

StoreResult<std::optional<std::int64_t>> read_device_cursor(pqxx::transaction_base& tx,
                                                            const core::Uuid& device_id) {
  try {
    auto rows = tx.exec_params(kReadCursor, uuid_param(device_id));
    if (rows.empty()) return std::nullopt;
    return rows[0]["last_seq"].as<std::int64_t>();
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

StoreResult<std::expected<SyncState, StoreError>> read_sync_state(pqxx::transaction_base& tx,
                                                                  const core::Uuid& device_id,
                                                                  const core::Uuid& user_id) {
  auto cursor = read_device_cursor(tx, device_id);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  auto mark = read_user_high_water(tx, user_id);
  if (!mark) return std::expected<SyncState, StoreError>(std::unexpect, std::move(mark.error()));
  return SyncState{cursor->value_or(0), *mark};
}

}  // namespace kiv::store
