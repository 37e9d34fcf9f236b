/*
 * Compares the end of the centre's log with the saved cursor and, when it lies below, sets the
 * replica's log aside and answers 0 as the place to pull from. confirm_log_restart asks for a
 * fresh mark and hands it to restart_if_log_started_again, which judges and acts in one
 * transaction. The warning is logged only after that transaction has committed.
 */
#include "local/sync/log_restart.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "replica/db.hpp"
#include "replica/errors.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::local {

// Strictly below: with the cursor at 40, a mark of 40 means up to date and 39 means a restart.
bool log_started_again(std::int64_t saved_cursor, std::int64_t high_water) {
  return high_water < saved_cursor;
}

boost::asio::awaitable<core::Result<PullStart>> restart_if_log_started_again(
    const SyncContext& state, std::optional<std::string> server, std::int64_t cursor,
    std::int64_t high_water) {
  const auto seen_at = core::now_utc();
  std::optional<core::Uuid> own;
  // Without an enrolled device the id stays empty and the restart still goes ahead.
  if (auto device = state.files->enrolled_device()) own = *device;
  auto start = co_await on_centre_events(state, [&](sqlite::Connection& db) -> core::Result<PullStart> {
    // Immediate takes the write lock before the cursor is read, so no other writer can move it
    // between the check and the set-aside.
    auto tx = sqlite::Transaction::begin(db, sqlite::Behavior::Immediate);
    if (!tx) return core::fail(replica::db_error("could not start local transaction", tx.error()));
    auto saved = replica::load_cursor(db);
    if (!saved) return core::fail(std::move(saved.error()));
    // If the cursor moved from 50 to 60 meanwhile, 60 comes back and nothing is written.
    if (*saved != cursor || !log_started_again(cursor, high_water)) return PullStart{*saved, std::nullopt};
    replica::LogRestart seen{seen_at, server, cursor, high_water, 0};
    auto restart = replica::set_log_aside(db, std::move(seen), own);
    if (!restart) return core::fail(std::move(restart.error()));
    if (auto committed = tx->commit(); !committed)
      return core::fail(replica::db_error("could not commit the earlier log set aside", committed.error()));
    return PullStart{0, std::move(*restart)};
  });
  if (!start) co_return core::fail(std::move(start.error()));
  if (start->restart) log::get("kiv::local")->warn("{}", log_restart_text(*start->restart));
  co_return start;
}

boost::asio::awaitable<core::Result<PullStart>> confirm_log_restart(const SyncContext& state,
                                                                    centre_client::Centre& client,
                                                                    std::string_view token,
                                                                    std::optional<std::string> server,
                                                                    std::int64_t cursor) {
  auto mark = co_await client.sync_state(token);
  if (!mark) {
    log::get("kiv::local")->debug("sync state not read error={}", mark.error().joined());
    // Still a success: the caller pulls from the cursor it passed in.
    co_return PullStart{cursor, std::nullopt};
  }
  co_return co_await restart_if_log_started_again(state, std::move(server), cursor, mark->user_high_water);
}

std::string log_restart_text(const replica::LogRestart& restart) {
  return fmt::format(
      "the centre's log ends below this device's cursor: {} is at seq {}, the cursor was at {}; its log is "
      "pulled from the start, and the {} events held before are kept aside",
      restart.server.value_or("the centre"), restart.high_water, restart.cursor, restart.kept);
}

}  // namespace kiv::local
