#pragma once
// The centre's schema: two migrations built into the program, applied in version order through the
// migration runner (each in one transaction, checksummed, under an advisory lock). A released text
// never changes; a new change is a new migration.

#include <cstdint>
#include <span>
#include <vector>

#include "kiv-store/outcome.hpp"
#include "pg/migrate.hpp"
#include "pg/pool.hpp"

namespace kiv::store {

// Version 1 "init": identity, devices, conversations, messages, memory, the log, control, audit.
// Version 2 "memory": pg_trgm, memory values, conflicts, extractions, files and storage usage.
std::span<const pg::Migration> centre_migrations();

// Applies what is not applied yet; gives the versions applied now (none when all were). A failure
// is a Migrate error whose message is "migrations failed", with the runner's cause below it. `db` is a
// pg::Pool or a pqxx::connection.
template <class Db>
Outcome<std::vector<std::int64_t>> apply_migrations(Db& db) {
  auto applied = pg::run_migrations(db, centre_migrations());
  if (!applied) return std::unexpected(StoreError::from_migration(std::move(applied.error())));
  return std::move(*applied);
}

}  // namespace kiv::store
