#pragma once
// What a live session reads and writes outside pushes and pulls: the state its welcome announces, and
// the cursor a device reports as applied. Run them with store::read (each statement by itself).

#include <cstdint>

#include "kiv-core/uuid.hpp"
#include "kiv-store/control.hpp"
#include "kiv-store/error.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

struct LiveStart {
  std::int64_t next_seq = 0;  // the owner's high-water mark
  ControlState control;
};

// The owner's high-water mark, then the control state; either failing is the error.
StoreResult<LiveStart> read_live_start(pqxx::transaction_base& tx, const core::Uuid& user_id);

// Moves the device's cursor to `seq` as pulled (a failure is let go), then gives the owner's
// high-water mark.
StoreResult<std::int64_t> record_applied(pqxx::transaction_base& tx, const core::Uuid& device_id,
                                         const core::Uuid& user_id, std::int64_t seq);

}  // namespace kiv::store
