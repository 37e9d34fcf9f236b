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

std::string savepoint_sql(const char* verb) {
  return std::string(verb) + " " + kSavepointName;
}

}  // namespace

Result<Transaction> Transaction::begin(Connection& conn, Behavior behavior) {
  const char* sql = "BEGIN DEFERRED";
  if (behavior == Behavior::Immediate) sql = "BEGIN IMMEDIATE";
  if (behavior == Behavior::Exclusive) sql = "BEGIN EXCLUSIVE";
  if (auto ok = run(conn.handle(), sql); !ok) return std::unexpected(std::move(ok.error()));
  return Transaction(conn.handle());
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) (void)run(db_, "ROLLBACK");
}

Status Transaction::commit() {
  if (db_ == nullptr) return std::unexpected(Error::misuse("the transaction has already ended"));
  auto ok = run(db_, "COMMIT");
  // A failed commit may leave the transaction open; only autocommit mode means it is over.
  if (ok || sqlite3_get_autocommit(db_) != 0) db_ = nullptr;
  return ok;
}

Status Transaction::rollback() {
  if (db_ == nullptr) return std::unexpected(Error::misuse("the transaction has already ended"));
  sqlite3* db = std::exchange(db_, nullptr);
  if (sqlite3_get_autocommit(db) != 0) return {};  // the library already rolled it back
  return run(db, "ROLLBACK");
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
