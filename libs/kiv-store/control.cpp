#include "kiv-store/control.hpp"

#include "kiv-store/columns.hpp"
#include "kiv-store/pg_values.hpp"

namespace kiv::store {
namespace {

constexpr const char* kRead =
    "SELECT global_stop, updated_at, global_stop_reason AS reason\n"
    "FROM control_state WHERE id = 1";
constexpr const char* kSet =
    "UPDATE control_state SET global_stop = $1, global_stop_reason = $2, updated_at = now(), "
    "updated_by_device_id = $3 WHERE id = 1 RETURNING global_stop, updated_at, global_stop_reason AS reason";

ControlState state_from(const pqxx::result& rows) {
  const auto r = exactly_one(rows, "the control state statement");
  return ControlState{r["global_stop"].as<bool>(), read_time(r["updated_at"]), read_optional_text(r["reason"])};
}

}  // namespace

StoreResult<ControlState> read_control_state(pqxx::connection& conn) {
  try {
    pqxx::nontransaction tx(conn);
    return state_from(tx.exec(kRead));
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

StoreResult<ControlState> set_global_stop(pqxx::connection& conn, bool global_stop,
                                          const std::optional<std::string>& reason,
                                          const std::optional<core::Uuid>& device_id) {
  try {
    pqxx::nontransaction tx(conn);
    return state_from(tx.exec_params(kSet, global_stop, reason, optional_uuid_param(device_id)));
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

}  // namespace kiv::store
