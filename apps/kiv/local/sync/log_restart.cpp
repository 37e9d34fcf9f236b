#include "local/sync/log_restart.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "replica/db.hpp"
#include "replica/errors.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::local {

bool log_started_again(std::int64_t saved_cursor, std::int64_t high_water) {
  return high_water < saved_cursor;
}

boost::asio::awaitable<core::Result<PullStart>> restart_if_log_started_again(
    const LocalState& state, std::optional<std::string> server, std::int64_t high_water) {
  const auto seen_at = core::now_utc();
  auto start = co_await on_centre_events(state, [&](sqlite::Connection& db) -> core::Result<PullStart> {
    auto tx = sqlite::Transaction::begin(db, sqlite::Behavior::Immediate);
    if (!tx) return core::fail(replica::db_error("could not start local transaction", tx.error()));
    auto cursor = replica::load_cursor(db);
    if (!cursor) return core::fail(std::move(cursor.error()));
    if (!log_started_again(*cursor, high_water)) return PullStart{*cursor, std::nullopt};
    replica::LogRestart seen{seen_at, server, *cursor, high_water, 0};
    auto restart = replica::set_log_aside(db, std::move(seen));
    if (!restart) return core::fail(std::move(restart.error()));
    if (auto committed = tx->commit(); !committed)
      return core::fail(replica::db_error("could not commit the earlier log set aside", committed.error()));
    return PullStart{0, std::move(*restart)};
  });
  if (!start) co_return core::fail(std::move(start.error()));
  if (start->restart) log::get("kiv::local")->warn("{}", log_restart_text(*start->restart));
  co_return start;
}

std::string log_restart_text(const replica::LogRestart& restart) {
  return fmt::format(
      "the centre's log ends below this device's cursor: {} is at seq {}, the cursor was at {}; its log is "
      "pulled from the start, and the {} events held before are kept aside",
      restart.server.value_or("the centre"), restart.high_water, restart.cursor, restart.kept);
}

}  // namespace kiv::local
