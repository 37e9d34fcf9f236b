/*
 * Combines the sync, control and session reads into the answers a live session needs, and asks the
 * event log for its end and for what lies above a given seq. Where one function makes several
 * reads, the first failure ends it, except that record_applied treats its closing read as
 * optional.
 */
#include "kiv-store/live.hpp"

#include <pqxx/pqxx>

#include "kiv-store/sync.hpp"

namespace kiv::store {

Outcome<LiveStart> read_live_start(pqxx::transaction_base& tx, const core::Uuid& user_id) {
  auto mark = read_user_high_water(tx, user_id);
  if (!mark) return std::unexpected(std::move(mark.error()));
  auto control = read_control_state(tx);
  if (!control) return std::unexpected(std::move(control.error()));
  return LiveStart{*mark, std::move(*control)};
}

Outcome<LiveRecheck> read_live_recheck(pqxx::transaction_base& tx, const TokenHash& hash) {
  auto session = find_session_by_token_hash(tx, hash);
  if (!session) return std::unexpected(std::move(session.error()));
  auto control = read_control_state(tx);
  if (!control) return std::unexpected(std::move(control.error()));
  return LiveRecheck{std::move(*session), std::move(*control)};
}

Outcome<std::optional<std::int64_t>> record_applied(pqxx::transaction_base& tx, const core::Uuid& device_id,
                                                    const core::Uuid& user_id, std::int64_t seq) {
  if (auto moved = upsert_sync_cursor(tx, device_id, seq); !moved) return std::unexpected(moved.error());
  auto mark = read_user_high_water(tx, user_id);
  // The cursor has already moved, so a failed read becomes a success without a mark rather than an
  // error that would hide the write.
  if (!mark) return std::nullopt;
  return *mark;
}

Outcome<std::int64_t> read_log_end(pqxx::transaction_base& tx) {
  return catch_database_errors([&]() -> Outcome<std::int64_t> {
    // An aggregate without GROUP BY returns one row even for an empty table, so [0][0] exists;
    // COALESCE turns its NULL into 0.
    return tx.exec("SELECT COALESCE(max(seq), 0) FROM sync_events")[0][0].as<std::int64_t>();
  });
}

Outcome<LiveGap> read_live_gap(pqxx::transaction_base& tx, std::int64_t heard_through) {
  return catch_database_errors([&]() -> Outcome<LiveGap> {
    // With heard_through 40 and events 42 and 45 above it, this gives missed 2 and log_end 45;
    // with nothing above, 0 and 40. Rows are counted, so gaps between seqs add nothing.
    auto row = tx.exec_params("SELECT count(*), COALESCE(max(seq), $1) FROM sync_events WHERE seq > $1",
                              heard_through)[0];
    return LiveGap{row[0].as<std::uint64_t>(), row[1].as<std::int64_t>()};
  });
}

}  // namespace kiv::store
