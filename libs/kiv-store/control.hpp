#pragma once
// The owner-wide control state (the emergency stop): the one row of `control_state`.

#include <optional>
#include <string>

#include "kiv-core/time.hpp"
#include "kiv-store/error.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

struct ControlState {
  bool global_stop = false;
  core::UtcTime updated_at;
  std::optional<std::string> reason;
};

// The row with id 1; a Database error also when it is missing.
StoreResult<ControlState> read_control_state(pqxx::connection& conn);

}  // namespace kiv::store
