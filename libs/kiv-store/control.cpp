/*
 * Reads and updates the single control row, and makes the issue of voice sessions depend on its
 * stop flag. Both statements return the same columns, so one reader turns either result into a
 * ControlState. The functions that take a caller build on the two plain ones and add the audit
 * row, and for a change of the stop also the live notice, in the transaction they are given. None
 * of them commits.
 */
#include "kiv-store/control.hpp"

#include <pqxx/pqxx>

#include "kiv-store/auth.hpp"
#include "kiv-store/columns.hpp"
#include "kiv-store/live_notice.hpp"
#include "kiv-store/pg_values.hpp"

namespace kiv::store {
namespace {

// The alias gives the column the name of the ControlState member; kSet must return the same three
// columns, because state_from reads both results.
constexpr const char* kRead =
    "SELECT global_stop, updated_at, global_stop_reason AS reason\n"
    "FROM control_state WHERE id = 1";
constexpr const char* kSet =
    "UPDATE control_state SET global_stop = $1, global_stop_reason = $2, updated_at = now(), "
    "updated_by_device_id = $3 WHERE id = 1 RETURNING global_stop, updated_at, global_stop_reason AS reason";

// Has no error value to return, so a result without exactly one row leaves as an exception; call
// it only inside catch_database_errors.
ControlState state_from(const pqxx::result& rows) {
  return read_row<ControlState>(exactly_one(rows, "the control state statement"));
}

}  // namespace

Outcome<ControlState> read_control_state(pqxx::transaction_base& tx) {
  return catch_database_errors([&]() -> Outcome<ControlState> { return state_from(tx.exec(kRead)); });
}

Outcome<ControlState> set_global_stop(pqxx::transaction_base& tx, bool global_stop,
                                      const std::optional<std::string>& reason,
                                      const std::optional<core::Uuid>& device_id) {
  return catch_database_errors([&]() -> Outcome<ControlState> {
    return state_from(tx.exec_params(kSet, global_stop, reason, optional_uuid_param(device_id)));
  });
}

Outcome<ControlState> store_global_stop(pqxx::dbtransaction& tx, const AuthSession& caller, bool global_stop,
                                        const std::optional<std::string>& reason) {
  auto row = set_global_stop(tx, global_stop, reason, caller.device_id);
  if (!row) return row;
  json::Value detail = json::Value::object();
  // The reason is taken from the row as written; a stop without one is recorded as an explicit
  // null, while lifting the stop leaves the detail empty.
  if (global_stop) detail["reason"] = row->reason ? json::Value(*row->reason) : json::Value(nullptr);
  write_audit_log(tx, caller.user_id, caller.device_id,
                  global_stop ? "control.global_stop" : "control.global_stop_cleared", detail);
  StopNotice notice{caller.user_id, row->global_stop, row->reason};
  if (auto told = notify_live(tx, notice); !told) return std::unexpected(std::move(told.error()));
  return row;
}

Outcome<std::optional<sync::VoiceSessionGrant>> grant_voice_session(
    pqxx::dbtransaction& tx, const AuthSession& caller, const std::function<VoiceIssue()>& issue,
    const std::function<json::Value(const sync::VoiceSessionGrant&)>& audit_detail) {
  auto control = read_control_state(tx);
  if (!control) return std::unexpected(Failure(std::move(control.error())));
  // Success holding none means "stopped" and is no error. The check comes before issue(), so
  // during a stop no grant is requested and no audit row is written.
  if (control->global_stop) return std::nullopt;
  auto grant = issue();
  if (!grant) return std::unexpected(Failure(std::move(grant.error())));
  write_audit_log(tx, caller.user_id, caller.device_id, "voice_session_issued", audit_detail(*grant));
  return std::move(*grant);
}

}  // namespace kiv::store
