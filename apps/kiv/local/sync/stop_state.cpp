/*
 * Holds the emergency stop in two places, the runtime status and a meta row of the replica, with
 * the status always set first and the row written from it. At start the row flows back into the
 * status; later, answers from the centre pass through keep_stop. A change count read before a
 * request lets a late answer lose to a newer change.
 */
#include "local/sync/stop_state.hpp"

#include "log/log.hpp"
#include "replica/db.hpp"

namespace kiv::local {

std::uint64_t stop_changes(const SyncContext& state) {
  return state.snapshot().stop_changes;
}

core::Result<std::optional<KeptStop>> load_kept_stop(sqlite::Connection& db) {
  auto text = replica::get_meta(db, replica::meta_key::kStop);
  if (!text) return std::optional<KeptStop>{};
  auto stop = json::from_text<KeptStop>(*text);
  if (!stop)
    return core::fail(core::Error(stop.error().text()).context("could not read the saved emergency stop"));
  return std::optional<KeptStop>(std::move(*stop));
}

core::Status restore_kept_stop(const SyncContext& state) {
  auto db = replica::open_local_db(state.replica->db_path());
  // A database that does not open and text that does not parse end in the same branch below, which
  // stops the device.
  auto kept = db ? load_kept_stop(*db) : std::unexpected(std::move(db.error()));
  if (!kept) {
    (void)state.set_stop(true, std::string(kStopUnread));
    return core::fail(std::move(kept.error()));
  }
  // With no saved stop the runtime status stays untouched.
  if (*kept) (void)state.set_stop((*kept)->active, std::move((*kept)->reason));
  return {};
}

boost::asio::awaitable<bool> keep_stop(const SyncContext& state, KeptStop stop,
                                       std::optional<std::uint64_t> unless_changed_since) {
  if (!state.set_stop(stop.active, std::move(stop.reason), unless_changed_since)) co_return false;
  auto saved = co_await on_replica_write(state, [&state](sqlite::Connection& db) -> core::Status {
    // Taken inside the write, not from the argument: a change made while this save waited is what
    // gets stored.
    const auto now = state.snapshot();
    auto text = json::to_text(KeptStop{now.stop_active, now.stop_reason});
    // Every sync cycle reads the stop: a commit only when it changed.
    if (replica::get_meta(db, replica::meta_key::kStop) == text) return {};
    return replica::set_meta(db, replica::meta_key::kStop, text);
  });
  if (!saved)
    log::get("kiv::local")->warn("the emergency stop could not be saved error={}", saved.error().joined());
  co_return true;
}

boost::asio::awaitable<core::Result<KeptStop>> refresh_stop(const SyncContext& state,
                                                            centre_client::Centre& client,
                                                            std::string_view token) {
  // Must precede the request: if this reads 4 and a frame makes it 5 meanwhile, keep_stop drops
  // the answer.
  const auto seen = stop_changes(state);
  auto control = co_await client.control(token);
  if (!control) co_return core::fail(std::move(control.error()));
  KeptStop stop{control->global_stop, control->reason};
  (void)co_await keep_stop(state, stop, seen);
  // The centre's answer is returned even when keep_stop dropped it, so it may differ from the
  // runtime status.
  co_return stop;
}

}  // namespace kiv::local
