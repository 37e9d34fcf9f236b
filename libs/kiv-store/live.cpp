#include "kiv-store/live.hpp"

#include "kiv-store/sync.hpp"

namespace kiv::store {

StoreResult<LiveStart> read_live_start(pqxx::transaction_base& tx, const core::Uuid& user_id) {
  auto mark = read_user_high_water(tx, user_id);
  if (!mark) return std::unexpected(std::move(mark.error()));
  auto control = read_control_state(tx);
  if (!control) return std::unexpected(std::move(control.error()));
  return LiveStart{*mark, std::move(*control)};
}

StoreResult<std::int64_t> record_applied(pqxx::transaction_base& tx, const core::Uuid& device_id,
                                         const core::Uuid& user_id, std::int64_t seq) {
  (void)upsert_sync_cursor(tx, device_id, seq, true, false);
  return read_user_high_water(tx, user_id);
}

}  // namespace kiv::store
