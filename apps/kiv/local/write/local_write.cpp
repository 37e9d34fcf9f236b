/*
 * Carries a local write through its three stages: begin opens the transaction and loads the clock,
 * each record stamps, checks, queues and optionally applies one event, and commit makes them all
 * permanent together. The LocalWrite passed between them holds the open transaction and the
 * running clock, so events must be recorded after begin and before commit.
 */
#include "local/write/local_write.hpp"

#include "kiv-core/time.hpp"
#include "kiv-sync/validate.hpp"
#include "replica/errors.hpp"
#include "replica/events.hpp"
#include "replica/hlc.hpp"
#include "replica/outbox.hpp"

namespace kiv::local {

core::Result<LocalWrite> begin_local_write(sqlite::Connection& db, const core::Uuid& device_id) {
  LocalWrite write{db, std::nullopt, {}, device_id};
  // The lock is taken before the clock is read. A deferred transaction would let two writers read
  // the same clock and stamp their events alike.
  auto tx = sqlite::Transaction::begin(db, sqlite::Behavior::Immediate);
  if (!tx) return core::fail(replica::db_error("could not start local transaction", tx.error()));
  write.tx.emplace(std::move(*tx));
  auto clock = replica::load_hlc(db);
  if (!clock) return core::fail(std::move(clock.error()));
  write.clock = *clock;
  return write;
}

core::Status queue_local_event(LocalWrite& write, const sync::NewEvent& event, bool apply) {
  // The check comes first, so a refused event reaches neither the outbox nor the replica's tables.
  if (auto refused = sync::validate_event(event)) return core::fail(core::Error(std::move(*refused)));
  if (auto queued = replica::queue_event(write.db, event); !queued) return queued;
  if (apply) {
    if (auto applied = replica::materialise_event(
            write.db, sync::as_sync_event(event, 0, write.device_id, core::now_utc()));
        !applied)
      return applied;
  }
  return {};
}

core::Result<sync::NewEvent> record_local_event(LocalWrite& write, std::string_view entity_type,
                                                const core::Uuid& entity_id, sync::EventOp op,
                                                json::Value payload, bool apply) {
  // The tick works on the write's own clock, so a second event in the same write is stamped after
  // the first.
  auto stamp = replica::tick_hlc(write.db, write.clock);
  if (!stamp) return core::fail(std::move(stamp.error()));
  sync::NewEvent event;
  event.event_id = core::new_id();
  event.entity_type = std::string(entity_type);
  event.entity_id = entity_id;
  event.op = op;
  event.hlc_wall_ms = stamp->wall_ms;
  event.hlc_counter = stamp->counter;
  event.payload = std::move(payload);
  if (auto queued = queue_local_event(write, event, apply); !queued)
    return core::fail(std::move(queued.error()));
  return event;
}

core::Status commit_local_write(LocalWrite& write) {
  // With no open transaction this succeeds without doing anything, so a repeated commit is
  // harmless.
  if (!write.tx) return {};
  if (auto committed = write.tx->commit(); !committed)
    return core::fail(replica::db_error("could not commit local write", committed.error()));
  write.tx.reset();
  return {};
}

}  // namespace kiv::local
