#pragma once
// What a live session reads and writes outside pushes and pulls: the state its welcome announces, what it
// looks at again after updates may have passed it by, and the cursor a device reports as applied; and
// what the process's listener of live notices reads when it is back. Run them with store::read (each
// statement by itself).

#include <cstdint>
#include <optional>

#include "kiv-core/uuid.hpp"
#include "kiv-store/control.hpp"
#include "kiv-store/identity.hpp"
#include "kiv-store/outcome.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

struct LiveStart {
  std::int64_t next_seq = 0;  // the owner's high-water mark
  ControlState control;
};

// The owner's high-water mark, then the control state; either failing is the error.
Outcome<LiveStart> read_live_start(pqxx::transaction_base& tx, const core::Uuid& user_id);

// The session of a token hash (none when no live session has it), then the control state; either read
// failing is the error.
struct LiveRecheck {
  std::optional<AuthSession> session;
  ControlState control;
};
Outcome<LiveRecheck> read_live_recheck(pqxx::transaction_base& tx, const TokenHash& hash);

// Moves the device's cursor to `seq` as pulled (its failure is the error), then gives the owner's
// high-water mark, none when it cannot be read.
Outcome<std::optional<std::int64_t>> record_applied(pqxx::transaction_base& tx, const core::Uuid& device_id,
                                                    const core::Uuid& user_id, std::int64_t seq);

// The whole log's highest seq, over every owner; 0 when it is empty.
Outcome<std::int64_t> read_log_end(pqxx::transaction_base& tx);

// What a listener that heard of nothing above `heard_through` has missed: the number of the log's
// events above it (every owner's) and the log's end.
struct LiveGap {
  std::uint64_t missed = 0;
  std::int64_t log_end = 0;
};
Outcome<LiveGap> read_live_gap(pqxx::transaction_base& tx, std::int64_t heard_through);

}  // namespace kiv::store
