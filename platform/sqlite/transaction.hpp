#pragma once
// Transaction and savepoint guards: what is not committed is rolled back when the guard is dropped.
// A guard refers to the connection's handle and to statements of its cache, so the Connection object
// may be moved meanwhile, but it must not be closed before the guard is gone.

#include <cstdint>
#include <optional>

#include "sqlite/connection.hpp"
#include "sqlite/error.hpp"

namespace kiv::sqlite {

enum class Behavior : std::uint8_t {
  Deferred,   // "BEGIN DEFERRED": locks are taken by the first read or write
  Immediate,  // "BEGIN IMMEDIATE": the write lock is taken at once
};

class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn, Behavior behavior = Behavior::Deferred);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // "COMMIT". When the commit fails (for example busy) the transaction stays open and the guard
  // still rolls it back when dropped.
  Status commit();
  Status rollback();
  bool active() const { return db_ != nullptr; }

 private:
  Transaction(sqlite3* db, std::optional<CachedStatement> commit, std::optional<CachedStatement> rollback)
      : db_(db), commit_(std::move(commit)), rollback_(std::move(rollback)) {}
  Status end(std::optional<CachedStatement>& stmt, const char* sql);
  void close();

  sqlite3* db_ = nullptr;
  // "COMMIT" and "ROLLBACK", prepared once on the connection and lent to the guard while it is open;
  // none when they could not be prepared (the text is then run as it stands).
  std::optional<CachedStatement> commit_;
  std::optional<CachedStatement> rollback_;
};

// A nested unit inside a transaction, or a transaction of its own outside one.
class Savepoint {
 public:
  static Result<Savepoint> begin(Connection& conn);

  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();

  // Keeps the changes since the savepoint ("RELEASE").
  Status commit();
  // Undoes the changes since the savepoint and ends it.
  Status rollback();
  bool active() const { return db_ != nullptr; }

 private:
  explicit Savepoint(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

}  // namespace kiv::sqlite
