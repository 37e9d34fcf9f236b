#pragma once
// The owner-wide control state (the emergency stop): the one row of `control_state`. Every read goes to
// the database; each operation is one statement, so a failed update leaves the row as it was.

#include <optional>
#include <string>

#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-store/error.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

struct ControlState {
  bool global_stop = false;
  core::UtcTime updated_at;
  std::optional<std::string> reason;
};

using ControlStateRow = ControlState;

// The row with id 1; a Database error also when it is missing.
StoreResult<ControlState> read_control_state(pqxx::connection& conn);

// Sets the flag, the reason (NULL when none), updated_at now and the device that asked (NULL when
// none) on the row with id 1, and gives the row as written; a Database error when it is missing. The
// row is never created here.
StoreResult<ControlState> set_global_stop(pqxx::connection& conn, bool global_stop,
                                          const std::optional<std::string>& reason,
                                          const std::optional<core::Uuid>& device_id);

}  // namespace kiv::store
