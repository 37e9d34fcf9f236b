#pragma once
// Pruning of authentication records that can no longer be used: login challenges expired for more
// than an hour and device sessions expired for more than 30 days, by the database's clock. Consumed
// challenges and revoked sessions go by the same rule; nothing younger is touched.

#include <cstdint>

#include "kiv-store/outcome.hpp"
#include "pg/pool.hpp"

namespace kiv::store {

struct PruneCounts {
  std::uint64_t challenges = 0;
  std::uint64_t sessions = 0;
};

// One pass: the challenges, then (only when that succeeded) the sessions, each statement on a
// connection of its own from the pool, without a transaction. The first failure ends the pass.
Outcome<PruneCounts> prune_auth_artifacts(pg::Pool& pool);

}  // namespace kiv::store
