/*
 * Deletes long-expired login rows, each statement taking effect by itself, so challenges already
 * deleted stay deleted when the sessions' delete fails.
 */
#include "kiv-store/housekeeping.hpp"

#include <pqxx/pqxx>

namespace kiv::store {

namespace {

// The statement by itself on a connection of the pool; the rows it deleted.
Outcome<std::uint64_t> on_pooled(pg::Pool& pool, const char* sql) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(StoreError::from_database(std::move(conn.error())));
  return catch_database_errors([&]() -> Outcome<std::uint64_t> {
    // A nontransaction has each statement commit as it runs, so there is no commit call to make.
    pqxx::nontransaction tx(**conn);
    return static_cast<std::uint64_t>(tx.exec(sql).affected_rows());
  });
}

}  // namespace

Outcome<PruneCounts> prune_auth_artifacts(pg::Pool& pool) {
  auto challenges =
      on_pooled(pool, "DELETE FROM auth_challenges WHERE expires_at < now() - interval '1 hour'");
  if (!challenges) return std::unexpected(std::move(challenges.error()));
  auto sessions =
      on_pooled(pool, "DELETE FROM device_sessions WHERE expires_at < now() - interval '30 days'");
  // The challenges' count is dropped with this error, though their rows are gone.
  if (!sessions) return std::unexpected(std::move(sessions.error()));
  return PruneCounts{*challenges, *sessions};
}

}  // namespace kiv::store
