/*
 * Writes events made on this device into its own replica. A caller fetches the device id, begins a
 * write, records events on it and commits; the LocalWrite carries the connection, the open
 * transaction and the clock through these steps. Recording puts an event in the outbox and, by
 * default, also applies it to the tables, so both change in the same commit.
 */
#include "local/local_write.hpp"

#include "kiv-home/identity.hpp"
#include "kiv-core/time.hpp"
#include "local/replica_access.hpp"
#include "replica/db.hpp"
#include "replica/errors.hpp"
#include "replica/events.hpp"
#include "replica/hlc.hpp"
#include "replica/outbox.hpp"

namespace kiv::local {

core::Result<core::Uuid> enrolled_device(const std::filesystem::path& home) {
  auto identity = home::load_identity(home);
  if (!identity) return core::fail(std::move(identity.error()));
  if (!identity->device_id) return core::fail(core::Error(std::string(kNotEnrolled)));
  return *identity->device_id;
}

core::Result<LocalWrite> begin_local_write(const std::filesystem::path& home, const core::Uuid& device_id) {
  auto db = replica::open_local_db(replica::db_path(home));
  if (!db) return core::fail(std::move(db.error()));
  // The connection moves into the struct before the transaction begins on it. The field order
  // matters too: tx is declared after db and so is destroyed before it.
  LocalWrite write{std::move(*db), std::nullopt, {}, device_id};
  auto tx = sqlite::Transaction::begin(write.db, sqlite::Behavior::Immediate);
  if (!tx) return core::fail(replica::db_error("could not start local transaction", tx.error()));
  write.tx.emplace(std::move(*tx));
  auto clock = replica::load_hlc(write.db);
  if (!clock) return core::fail(std::move(clock.error()));
  write.clock = *clock;
  return write;
}

core::Status apply_local_event(sqlite::Connection& db, const core::Uuid& device_id, const sync::NewEvent& event) {
  sync::SyncEvent local;
  local.seq = 0;
  local.event_id = event.event_id;
  local.device_id = device_id;
  local.entity_type = event.entity_type;
  local.entity_id = event.entity_id;
  local.op = event.op;
  // The stamp is copied from the queued event, so the tables and the outbox agree on it; only
  // created_at is read anew here.
  local.hlc_wall_ms = event.hlc_wall_ms;
  local.hlc_counter = event.hlc_counter;
  local.payload = event.payload;
  local.created_at = core::now_utc();
  return replica::materialise_event(db, local);
}

core::Result<sync::NewEvent> record_local_event(LocalWrite& write, std::string_view entity_type,
                                                const core::Uuid& entity_id, sync::EventOp op, json::Value payload,
                                                bool apply) {
  auto stamp = tick_hlc(write.db, write.clock);
  if (!stamp) return core::fail(std::move(stamp.error()));
  sync::NewEvent event;
  event.event_id = core::new_id();
  event.entity_type = std::string(entity_type);
  event.entity_id = entity_id;
  event.op = op;
  event.hlc_wall_ms = stamp->wall_ms;
  event.hlc_counter = stamp->counter;
  event.payload = std::move(payload);
  if (auto queued = replica::queue_event(write.db, event); !queued) return core::fail(std::move(queued.error()));
  if (apply) {
    // A failed apply returns with the event already queued in the open transaction. The caller
    // must then drop the write, as committing it would keep an event that the tables lack.
    if (auto applied = apply_local_event(write.db, write.device_id, event); !applied)
      return core::fail(std::move(applied.error()));
  }
  return event;
}

core::Status commit_local_write(LocalWrite& write) {
  // A write already committed has no transaction left, so a second commit succeeds and does
  // nothing.
  if (!write.tx) return {};
  if (auto committed = write.tx->commit(); !committed)
    return core::fail(replica::db_error("could not commit local write", committed.error()));
  write.tx.reset();
  return {};
}

}  // namespace kiv::local
