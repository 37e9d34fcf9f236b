#pragma once
// The owner-wide control state (the emergency stop): the one row of `control_state`. Every read goes to
// the database; each operation is one statement, so a failed update leaves the row as it was.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-store/identity.hpp"
#include "kiv-store/outcome.hpp"
#include "kiv-sync/control.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

struct ControlState {
  bool global_stop = false;
  core::UtcTime updated_at;
  std::optional<std::string> reason;
};

// The row with id 1; a Database error also when it is missing.
Outcome<ControlState> read_control_state(pqxx::transaction_base& tx);

// Sets the flag, the reason (NULL when none), updated_at now and the device that asked (NULL when
// none) on the row with id 1, and gives the row as written; a Database error when it is missing. The
// row is never created here.
Outcome<ControlState> set_global_stop(pqxx::transaction_base& tx, bool global_stop,
                                      const std::optional<std::string>& reason,
                                      const std::optional<core::Uuid>& device_id);

// set_global_stop by the caller's device, then the audit row "control.global_stop" with the reason
// (or "control.global_stop_cleared" with an empty detail when lifting), and the stop's notice.
Outcome<ControlState> store_global_stop(pqxx::dbtransaction& tx, const AuthSession& caller, bool global_stop,
                                        const std::optional<std::string>& reason);

using VoiceIssue = std::expected<sync::VoiceSessionGrant, core::ErrorKind>;

// The voice session route's work: reads the control state and, unless the global stop is active (then
// none), calls `issue`; a grant writes the audit row "voice_session_issued" with `audit_detail(grant)`,
// the issuer's refusal is the refusal.
Outcome<std::optional<sync::VoiceSessionGrant>> grant_voice_session(
    pqxx::dbtransaction& tx, const AuthSession& caller, const std::function<VoiceIssue()>& issue,
    const std::function<json::Value(const sync::VoiceSessionGrant&)>& audit_detail);

}  // namespace kiv::store
