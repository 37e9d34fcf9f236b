#include "kiv-store/sync_engine.hpp"

#include <fmt/format.h>

#include "json/api.hpp"
#include "kiv-store/materialise.hpp"
#include "kiv-sync/bodies.hpp"
#include "kiv-sync/validate.hpp"

namespace kiv::store {

core::ErrorKind engine_store_error(const StoreError& error) {
  if (error.source == StoreError::Source::Kiv) return error.kiv;
  if (error.is_unique_violation()) return core::ErrorKind::conflict("record already exists");
  return core::ErrorKind::storage(error.text());
}

SyncResult<sync::SyncEvent> sync_event_from_row(SyncEventRow row) {
  auto op = json::enum_parse<sync::EventOp>(row.op);
  if (!op) return std::unexpected(core::ErrorKind::invalid_input(fmt::format("unknown op: {}", row.op)));
  return sync::SyncEvent{row.event_id,
                         row.seq,
                         row.device_id,
                         std::move(row.entity_type),
                         row.entity_id,
                         *op,
                         row.hlc_wall_ms,
                         row.hlc_counter > 0 ? static_cast<std::uint32_t>(row.hlc_counter) : 0u,
                         std::move(row.payload),
                         row.created_at};
}

SyncResult<PushOutcome> SyncEngine::push(pqxx::connection& conn, const AuthSession& session,
                                         const std::vector<sync::NewEvent>& events) const {
  PushOutcome out;
  if (events.empty()) return out;
  if (events.size() > max_batch_events)
    return std::unexpected(core::ErrorKind::payload_too_large(
        fmt::format("batch of {} events exceeds the limit of {}", events.size(), max_batch_events)));
  for (const auto& event : events) {
    if (auto refused = sync::validate_event(event, max_payload_bytes)) return std::unexpected(std::move(*refused));
    std::string payload;
    payload.reserve(128);
    try {
      payload = event.payload.dump();
    } catch (const std::exception& e) {
      return std::unexpected(core::ErrorKind::invalid_input(fmt::format("payload not JSON-serialisable: {}", e.what())));
    }
    EventInsert row{event.event_id,
                    session.user_id,
                    session.device_id,
                    event.entity_type,
                    event.entity_id,
                    std::string(json::enum_text(event.op)),
                    std::move(payload),
                    event.hlc_wall_ms,
                    event.hlc_counter};
    auto inserted = insert_sync_event(conn, row);
    if (!inserted) return std::unexpected(engine_store_error(inserted.error()));
    if (!*inserted) {
      ++out.duplicates;
      continue;
    }
    ++out.accepted;
    sync::SyncEvent stored{event.event_id,   (*inserted)->seq, session.device_id, event.entity_type,
                           event.entity_id,  event.op,         event.hlc_wall_ms, event.hlc_counter,
                           event.payload,    (*inserted)->created_at};
    if (auto done = materialise_accepted_event(conn, session, stored, event); !done)
      return std::unexpected(std::move(done.error()));
    out.events.push_back(std::move(stored));
  }
  auto mark = read_user_high_water(conn, session.user_id);
  if (!mark) return std::unexpected(engine_store_error(mark.error()));
  out.next_seq = *mark;
  if (out.accepted > 0) {
    if (auto moved = upsert_sync_cursor(conn, session.device_id, *mark, false, true); !moved)
      return std::unexpected(engine_store_error(moved.error()));
  }
  return out;
}

SyncResult<PullOutcome> SyncEngine::pull(pqxx::connection& conn, const AuthSession& session, std::int64_t since,
                                         std::optional<std::uint32_t> limit) const {
  auto window = sync::pull_window(since, limit);
  auto rows = select_events_since(conn, session.user_id, window.since, window.limit);
  if (!rows) return std::unexpected(engine_store_error(rows.error()));
  PullOutcome out;
  out.events.reserve(rows->size());
  for (auto& row : *rows) {
    auto event = sync_event_from_row(std::move(row));
    if (!event) return std::unexpected(std::move(event.error()));
    out.events.push_back(std::move(*event));
  }
  out.next_seq = out.events.empty() ? window.since : out.events.back().seq;
  out.has_more = out.events.size() == window.limit;
  if (auto moved = upsert_sync_cursor(conn, session.device_id, out.next_seq, !out.events.empty(), false); !moved)
    return std::unexpected(engine_store_error(moved.error()));
  return out;
}

SyncResult<std::int64_t> SyncEngine::high_water(pqxx::connection& conn, const core::Uuid& user_id) const {
  auto mark = read_user_high_water(conn, user_id);
  if (!mark) return std::unexpected(engine_store_error(mark.error()));
  return *mark;
}

}  // namespace kiv::store
