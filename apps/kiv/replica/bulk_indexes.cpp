/*
 * Drops the bulk indexes and builds them again later, with the meta table as the memory in
 * between. A definition is stored there in the transaction that drops its index and deleted in the
 * one that makes sure the index exists again, so an interruption can't lose it. Both operations
 * skip what is already done and can be run again.
 */
#include "replica/bulk_indexes.hpp"

#include <optional>
#include <string>

#include "replica/errors.hpp"
#include "replica/read_rows.hpp"
#include "replica/rows.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::replica {

namespace {

constexpr std::string_view kAsidePrefix = "bulk.aside.";

// The rows of each event id below its highest, which the replace of the one applied last would have
// removed (its trigger counts them out).
constexpr std::string_view kKeepHighestRows =
    "DELETE FROM events WHERE seq IN (SELECT e.seq FROM events e JOIN (SELECT event_id, max(seq) AS top "
    "FROM events GROUP BY event_id HAVING count(*) > 1) d ON e.event_id = d.event_id WHERE e.seq < d.top)";

// For example, "events_entity_idx" is kept under "bulk.aside.events_entity_idx".
std::string aside_key(std::string_view index) {
  return std::string(kAsidePrefix) + std::string(index);
}

core::Result<std::optional<std::string>> text_of(sqlite::Connection& db, std::string_view sql,
                                                 std::string_view key) {
  // An empty optional means no such row; a failed read is the outer error.
  return read_first_row<std::string>(db, sql, "", read_record<std::string>, key);
}

core::Result<bool> index_exists(sqlite::Connection& db, std::string_view index) {
  return query_value<bool>(
      db, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1)", index);
}

// Runs `step` in one write transaction; failures under `context`.
template <class Step>
core::Status in_transaction(sqlite::Connection& db, std::string_view context, Step step) {
  // Immediate takes the write lock before the step's first read, so no other writer can change the
  // schema or the kept definitions in between. SQLite doesn't nest BEGIN, so the caller must not
  // already be in a transaction. A failed step returns before the commit.
  auto tx = sqlite::Transaction::begin(db, sqlite::Behavior::Immediate);
  if (!tx) return core::fail(db_error(std::string(context), tx.error()));
  if (auto done = step(); !done) return core::fail(std::move(done.error()).context(std::string(context)));
  if (auto committed = tx->commit(); !committed)
    return core::fail(db_error(std::string(context), committed.error()));
  return {};
}

}  // namespace

core::Status set_bulk_indexes_aside(sqlite::Connection& db) {
  return in_transaction(db, "could not set the bulk indexes aside", [&]() -> core::Status {
    for (const auto index : kBulkIndexes) {
      auto sql = text_of(db, "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1", index);
      if (!sql) return core::fail(std::move(sql.error()));
      // An index already aside has no schema row; skipping it leaves its kept definition alone.
      if (!*sql) continue;
      if (auto kept = run_statement(db, "", "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)",
                                    aside_key(index), **sql);
          !kept)
        return kept;
      // SQLite can't bind a name as a parameter, so it is joined into the statement; it comes from
      // the constants of kBulkIndexes.
      if (auto dropped = db.exec("DROP INDEX " + std::string(index)); !dropped)
        return core::fail(db_error(dropped.error()));
    }
    return {};
  });
}

core::Result<bool> bulk_indexes_aside(sqlite::Connection& db) {
  // In ASCII "/" comes right after ".", so this range holds just the keys that start with the
  // prefix. A changed prefix needs a changed upper bound.
  return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM meta WHERE key >= ?1 AND key < ?2)",
                           std::string(kAsidePrefix), std::string("bulk.aside/"));
}

core::Result<bool> event_ids_indexed(sqlite::Connection& db) {
  // Asks the schema, not the meta table: an index built meanwhile counts although its definition
  // is still kept.
  return index_exists(db, kEventIdIndex);
}

core::Status rebuild_bulk_indexes(sqlite::Connection& db) {
  return in_transaction(db, "could not build the bulk indexes again", [&]() -> core::Status {
    for (const auto index : kBulkIndexes) {
      const auto key = aside_key(index);
      auto sql = text_of(db, "SELECT value FROM meta WHERE key = ?1", key);
      if (!sql) return core::fail(std::move(sql.error()));
      if (!*sql) continue;
      auto there = index_exists(db, index);
      if (!there) return core::fail(std::move(there.error()));
      if (!*there) {
        auto built = db.exec(**sql);
        // Only the event-id index meets ids that stand twice: each keeps its highest row, and the build
        // is tried once more.
        if (!built && built.error().is_constraint() && index == kEventIdIndex) {
          // An id at seqs 5, 9 and 12 keeps only 12. The failed build undid just its own
          // statement, so the delete and the second try run in the same transaction.
          if (auto kept = run_statement(db, "", kKeepHighestRows); !kept) return kept;
          built = db.exec(**sql);
        }
        if (!built) return core::fail(db_error(built.error()));
      }
      // Reached only once the index exists, whether built here or found in place.
      if (auto forgot = run_statement(db, "", "DELETE FROM meta WHERE key = ?1", key); !forgot) return forgot;
    }
    return {};
  });
}

}  // namespace kiv::replica
