#include "kiv-store/housekeeping.hpp"

#include <pqxx/pqxx>

namespace kiv::store {

namespace {

Outcome<std::uint64_t> delete_rows(pqxx::transaction_base& tx, const char* sql) {
  try {
    auto result = tx.exec(sql);
    return static_cast<std::uint64_t>(result.affected_rows());
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

// The statement by itself on a connection of the pool.
Outcome<std::uint64_t> on_pooled(pg::Pool& pool, const char* sql) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(StoreError::from_database(std::move(conn.error())));
  try {
    pqxx::nontransaction tx(**conn);
    return delete_rows(tx, sql);
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

}  // namespace

Outcome<PruneCounts> prune_auth_artifacts(pg::Pool& pool) {
  auto challenges =
      on_pooled(pool, "DELETE FROM auth_challenges WHERE expires_at < now() - interval '1 hour'");
  if (!challenges) return std::unexpected(std::move(challenges.error()));
  auto sessions =
      on_pooled(pool, "DELETE FROM device_sessions WHERE expires_at < now() - interval '30 days'");
  if (!sessions) return std::unexpected(std::move(sessions.error()));
  return PruneCounts{*challenges, *sessions};
}

}  // namespace kiv::store
