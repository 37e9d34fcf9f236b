#include "sqlite/transaction.hpp"

#include <sqlite3.h>

#include <utility>

namespace kiv::sqlite {

namespace {

// Savepoints nest by name: RELEASE and ROLLBACK TO act on the innermost one of that name.
constexpr const char* kSavepointName = "kiv_savepoint";

Status run(sqlite3* db, const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message != nullptr ? std::string(message) : std::string(sqlite3_errmsg(db));
    sqlite3_free(message);
    return std::unexpected(Error::from_code(rc, std::move(text)));
  }
  return {};
}

// Runs a statement of the cache and makes it ready again.
Status run(Statement& stmt) {
  auto done = stmt.execute();
  stmt.reset();
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

std::optional<CachedStatement> cached(Connection& conn, const char* sql) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::nullopt;
  return std::move(*stmt);
}

std::string savepoint_sql(const char* verb) {
  return std::string(verb) + " " + kSavepointName;
}

}  // namespace

Result<Transaction> Transaction::begin(Connection& conn, Behavior behavior) {
  const char* sql = behavior == Behavior::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
  // A transaction is begun for every replicated event: its three statements are prepared once.
  if (auto stmt = conn.prepare_cached(sql); !stmt) {
    return std::unexpected(std::move(stmt.error()));
  } else if (auto ok = run(**stmt); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return Transaction(conn.handle(), cached(conn, "COMMIT"), cached(conn, "ROLLBACK"));
}

Transaction::Transaction(Transaction&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      commit_(std::move(other.commit_)),
      rollback_(std::move(other.rollback_)) {}

Transaction::~Transaction() {
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) (void)end(rollback_, "ROLLBACK");
}

Status Transaction::end(std::optional<CachedStatement>& stmt, const char* sql) {
  return stmt ? run(**stmt) : run(db_, sql);
}

void Transaction::close() {
  db_ = nullptr;
  // Back to the cache for the next transaction.
  commit_.reset();
  rollback_.reset();
}

Status Transaction::commit() {
  if (db_ == nullptr) return std::unexpected(Error::misuse("the transaction has already ended"));
  auto ok = end(commit_, "COMMIT");
  // A failed commit may leave the transaction open; only autocommit mode means it is over.
  if (ok || sqlite3_get_autocommit(db_) != 0) close();
  return ok;
}

Status Transaction::rollback() {
  if (db_ == nullptr) return std::unexpected(Error::misuse("the transaction has already ended"));
  if (sqlite3_get_autocommit(db_) != 0) {  // the library already rolled it back
    close();
    return {};
  }
  auto ok = end(rollback_, "ROLLBACK");
  close();
  return ok;
}

Result<Savepoint> Savepoint::begin(Connection& conn) {
  if (auto ok = run(conn.handle(), savepoint_sql("SAVEPOINT").c_str()); !ok)
    return std::unexpected(std::move(ok.error()));
  return Savepoint(conn.handle());
}

Savepoint::Savepoint(Savepoint&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Savepoint::~Savepoint() {
  if (db_ != nullptr) (void)rollback();
}

Status Savepoint::commit() {
  if (db_ == nullptr) return std::unexpected(Error::misuse("the savepoint has already ended"));
  auto ok = run(db_, savepoint_sql("RELEASE").c_str());
  if (ok) db_ = nullptr;
  return ok;
}

Status Savepoint::rollback() {
  if (db_ == nullptr) return std::unexpected(Error::misuse("the savepoint has already ended"));
  sqlite3* db = std::exchange(db_, nullptr);
  if (sqlite3_get_autocommit(db) != 0) return {};  // nothing left to undo
  if (auto ok = run(db, savepoint_sql("ROLLBACK TO").c_str()); !ok) return ok;
  return run(db, savepoint_sql("RELEASE").c_str());
}

}  // namespace kiv::sqlite
