/*
 * Brings a database up to a given list of migrations. Both run_migrations overloads go through
 * migrate, which sorts the list, refuses duplicates, takes the advisory lock and calls
 * migrate_locked; that one compares the bookkeeping table with the list before it applies what is
 * absent. The lock belongs to the session, so locking, migrating and unlocking have to use the
 * same connection. Errors travel up as values and gain context on the way.
 */
#include "pg/migrate.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <pqxx/pqxx>

#include "pg/transaction.hpp"

namespace kiv::pg {

namespace {

struct Recorded {
  std::string description;
  bool success = false;
  // Compared as text with migration_checksum; encode() writes lower-case digits too, so equal
  // bytes give equal strings.
  std::string checksum;  // hex
};

// The outermost layer of an error, added where migrate or the pool overload returns and not in the
// helpers below them, so it appears once.
Error failed(Error cause) {
  return std::move(cause).context("migrations failed");
}

Error plain(std::string message) {
  return Error{std::move(message), {}, {}};
}

const std::string& table_ddl() {
  static const std::string ddl = fmt::format(
      "CREATE TABLE IF NOT EXISTS {} ("
      " version BIGINT PRIMARY KEY,"
      " description TEXT NOT NULL,"
      " installed_at TIMESTAMPTZ NOT NULL DEFAULT now(),"
      " success BOOLEAN NOT NULL,"
      " checksum BYTEA NOT NULL,"
      " execution_ms BIGINT NOT NULL)",
      migrations_table);
  return ddl;
}

// Called with the lock held, which also keeps two starting processes from racing to create the
// table. A nontransaction commits each statement by itself, so the table stays even when the run
// is then refused.
Result<std::map<std::int64_t, Recorded>> read_recorded(pqxx::connection& conn) {
  try {
    pqxx::nontransaction tx(conn);
    tx.exec(table_ddl());
    auto rows = tx.exec(
        fmt::format("SELECT version, description, success, encode(checksum, 'hex') FROM {} ORDER BY version",
                    migrations_table));
    std::map<std::int64_t, Recorded> out;
    for (const auto& row : rows) {
      out[row[0].as<std::int64_t>()] =
          Recorded{row[1].as<std::string>(), row[2].as<bool>(), row[3].as<std::string>()};
    }
    return out;
  } catch (...) {
    return std::unexpected(current_exception_error().context("could not read the applied migrations"));
  }
}

// The migration and its row share one transaction, so the row exists only if the statements took
// effect. It also means that statements PostgreSQL bars from a transaction block, such as CREATE
// INDEX CONCURRENTLY, cannot be used in a migration.
Status apply_one(pqxx::connection& conn, const Migration& m) {
  auto applied = with_transaction(conn, [&](pqxx::dbtransaction& tx) {
    auto start = std::chrono::steady_clock::now();
    // Sent without parameters, because a parameterised query may hold only one statement.
    tx.exec(m.sql);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    tx.exec_params(fmt::format("INSERT INTO {} (version, description, success, checksum, execution_ms) "
                               "VALUES ($1, $2, true, decode($3, 'hex'), $4)",
                               migrations_table),
                   m.version, m.description, migration_checksum(m.sql),
                   static_cast<std::int64_t>(ms.count()));
  });
  if (!applied)
    return std::unexpected(
        std::move(applied.error())
            .context(fmt::format("migration {} ({}) could not be applied", m.version, m.description)));
  return {};
}

// Everything after the lock is taken.
Result<std::vector<std::int64_t>> migrate_locked(pqxx::connection& conn,
                                                 const std::vector<const Migration*>& list) {
  auto recorded = read_recorded(conn);
  if (!recorded) return std::unexpected(std::move(recorded.error()));

  for (const auto& [version, rec] : *recorded) {
    // apply_one writes only true, so a false here was put in the table by something else.
    if (!rec.success)
      return std::unexpected(plain(
          fmt::format("migration {} is recorded as failed; repair the database and remove its row from {}",
                      version, migrations_table)));
  }
  // With 1, 2 and 4 recorded and a list of 1, 2 and 3, the run stops at 4, as when an older
  // program meets a newer database.
  for (const auto& [version, rec] : *recorded) {
    if (std::ranges::find(list, version, &Migration::version) == list.end())
      return std::unexpected(
          plain(fmt::format("migration {} was applied but is not known to this program", version)));
  }
  for (const Migration* m : list) {
    auto it = recorded->find(m->version);
    if (it != recorded->end() && it->second.checksum != migration_checksum(m->sql) &&
        std::ranges::find(m->earlier_checksums, it->second.checksum) == m->earlier_checksums.end())
      return std::unexpected(
          plain(fmt::format("migration {} was applied but its text has changed", m->version)));
  }

  std::vector<std::int64_t> applied;
  for (const Migration* m : list) {
    // Absence decides, not the highest version: with 1 and 3 recorded and a list of 1, 2 and 3,
    // version 2 is applied and {2} returned.
    if (recorded->contains(m->version)) continue;
    // Versions applied earlier in this run stay committed but are not reported; the next run skips
    // them.
    if (auto ok = apply_one(conn, *m); !ok) return std::unexpected(std::move(ok.error()));
    applied.push_back(m->version);
  }
  return applied;
}

// `unlocked` tells whether the session lock is surely released afterwards.
Result<std::vector<std::int64_t>> migrate(pqxx::connection& conn, std::span<const Migration> migrations,
                                          bool& unlocked) {
  unlocked = true;
  // Pointers into the caller's span, so sorting copies no SQL text.
  std::vector<const Migration*> list;
  for (const auto& m : migrations) list.push_back(&m);
  std::ranges::stable_sort(list, {}, &Migration::version);
  // Looks at neighbours only, so it relies on the sort above.
  if (auto twin = std::ranges::adjacent_find(list, {}, &Migration::version); twin != list.end())
    return std::unexpected(failed(plain(fmt::format("migration {} is listed twice", (*twin)->version))));

  try {
    // The block ends this transaction object before migrate_locked starts its own, as a connection
    // carries one at a time.
    pqxx::nontransaction tx(conn);
    tx.exec_params("SELECT pg_advisory_lock($1)", migration_lock_key);
  } catch (...) {
    return std::unexpected(failed(current_exception_error().context("could not take the migration lock")));
  }

  // Kept rather than returned at once, so that a refused or failed run is unlocked too.
  auto result = migrate_locked(conn, list);

  try {
    pqxx::nontransaction tx(conn);
    tx.exec_params("SELECT pg_advisory_unlock($1)", migration_lock_key);
  } catch (...) {
    unlocked = false;  // a session that ends releases its locks
  }
  if (!result) return std::unexpected(failed(std::move(result.error())));
  return result;
}

}  // namespace

std::string migration_checksum(std::string_view sql) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(sql.data(), sql.size(), digest, &size, EVP_sha384(), nullptr) != 1) return {};
  // Two digits per byte keep leading zeros: 0x0a becomes "0a".
  return fmt::format("{:02x}", fmt::join(digest, digest + size, ""));
}

Result<std::vector<std::int64_t>> run_migrations(pqxx::connection& conn,
                                                 std::span<const Migration> migrations) {
  bool unlocked = true;
  return migrate(conn, migrations, unlocked);
}

Result<std::vector<std::int64_t>> run_migrations(Pool& pool, std::span<const Migration> migrations) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(failed(std::move(conn.error())));
  bool unlocked = true;
  auto result = migrate(**conn, migrations, unlocked);
  // Back in the pool, a session still holding the lock would block other migrating processes for
  // as long as it stayed open.
  if (!unlocked) conn->discard();
  return result;
}

}  // namespace kiv::pg
