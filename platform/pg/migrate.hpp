#pragma once
// Embedded schema migrations: applied in version order, each in one transaction, recorded with
// its description and the SHA-384 checksum of its exact text, under an advisory lock so that two
// processes starting together apply nothing twice. A released migration's statements never change; a
// change to its comments keeps the earlier text's checksum beside it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pg/error.hpp"
#include "pg/pool.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::pg {

struct Migration {
  std::int64_t version = 0;
  std::string description;
  std::string sql;  // run as one text, which may hold several statements
  // The checksums of earlier texts of this version that differ from `sql` in their comments only:
  // a database that applied one of them has this migration.
  std::vector<std::string> earlier_checksums;
};

// The bookkeeping table: version (primary key), description, installed_at, success,
// checksum (the 48 bytes of SHA-384), execution_ms.
inline constexpr std::string_view migrations_table = "_kiv_migrations";

// Key of the session-level advisory lock held while migrating (per database).
inline constexpr std::int64_t migration_lock_key = 0x6b69765f6d696772;  // "kiv_migr"

// SHA-384 of the text, lower-case hex (96 digits).
std::string migration_checksum(std::string_view sql);

// Applies the migrations not yet recorded and returns their versions in the order applied.
// Refused, with nothing applied: a version listed twice, a recorded version marked as failed,
// a recorded version that the list does not hold, a recorded checksum that is neither the text's nor
// one of its earlier texts'. A migration that fails is rolled back and not recorded; those before it stay.
// Every failure is an Error whose message is "migrations failed" with the cause below it.
Result<std::vector<std::int64_t>> run_migrations(pqxx::connection& conn,
                                                 std::span<const Migration> migrations);
Result<std::vector<std::int64_t>> run_migrations(Pool& pool, std::span<const Migration> migrations);

}  // namespace kiv::pg
