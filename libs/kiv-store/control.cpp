#include "kiv-store/control.hpp"

#include "kiv-store/columns.hpp"

namespace kiv::store {

StoreResult<ControlState> read_control_state(pqxx::connection& conn) {
  try {
    pqxx::nontransaction tx(conn);
    auto rows = tx.exec("SELECT global_stop, updated_at, global_stop_reason FROM control_state WHERE id = 1");
    if (rows.empty()) return std::unexpected(StoreError::from_database(pg::Error{"the control state row is missing", {}, {}}));
    const auto& r = rows[0];
    return ControlState{r[0].as<bool>(), read_time(r[1]), read_optional_text(r[2])};
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

}  // namespace kiv::store
