#include "kiv-store/schema.hpp"

#include <string>
#include <string_view>

namespace kiv::store {

namespace detail {
extern const std::string_view migration_0001_init;
extern const std::string_view migration_0002_memory;
}  // namespace detail

std::span<const pg::Migration> centre_migrations() {
  static const std::vector<pg::Migration> list{
      {1, "init", std::string(detail::migration_0001_init)},
      {2, "memory", std::string(detail::migration_0002_memory)},
  };
  return list;
}

StoreResult<std::vector<std::int64_t>> apply_migrations(pg::Pool& pool) {
  auto applied = pg::run_migrations(pool, centre_migrations());
  if (!applied) return std::unexpected(StoreError::from_migration(std::move(applied.error())));
  return std::move(*applied);
}

StoreResult<std::vector<std::int64_t>> apply_migrations(pqxx::connection& conn) {
  auto applied = pg::run_migrations(conn, centre_migrations());
  if (!applied) return std::unexpected(StoreError::from_migration(std::move(applied.error())));
  return std::move(*applied);
}

}  // namespace kiv::store
