#pragma once
// What the replica holds, as `GET /v1/status` and `kiv status` show it.

#include <cstdint>

#include "kiv-core/error.hpp"
#include "replica/earlier_logs.hpp"
#include "replica/not_applied.hpp"
#include "replica/outbox.hpp"
#include "sqlite/connection.hpp"

namespace kiv::replica {

struct Summary {
  std::int64_t events = 0;  // rows of the log
  std::int64_t queued = 0;  // outbox rows not yet pushed
  std::int64_t cursor = 0;  // the centre's seq pulled up to
  SetAside set_aside;
  NotAppliedSummary not_applied;
  EarlierLogs earlier;
};

// In the caller's transaction, if any.
core::Result<Summary> read_summary(sqlite::Connection& db);

}  // namespace kiv::replica
