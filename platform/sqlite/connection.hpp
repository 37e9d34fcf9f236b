#pragma once
// One SQLite connection, closed when dropped. A connection is used by one thread at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "sqlite/error.hpp"
#include "sqlite/statement.hpp"

namespace kiv::sqlite {

// A connection accepts "file:" URI names, has no per-connection mutex of the library and reports
// extended result codes.
struct OpenFlags {
  bool read_only = false;  // else read-write, the file created when it is missing
};

// How long the replica's connections wait for another connection's lock.
inline constexpr std::chrono::milliseconds default_busy_timeout{5000};

class Connection;

// A statement of the connection's cache, lent for one use: reset with its bindings cleared when the
// handle goes, so the next user finds it ready. A statement whose SQL is already lent out is prepared
// afresh for this handle alone.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement& operator*() const { return *stmt_; }
  Statement* operator->() const { return stmt_; }

 private:
  friend class Connection;
  CachedStatement(Statement* stmt, bool* lent, std::unique_ptr<Statement> own)
      : stmt_(stmt), lent_(lent), own_(std::move(own)) {}
  Statement* stmt_ = nullptr;
  bool* lent_ = nullptr;  // the cache entry's mark, cleared on return; none for an own statement
  std::unique_ptr<Statement> own_;
};

class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();  // closes; an open transaction is rolled back

  static Result<Connection> open(std::string_view path, OpenFlags flags = {});

  // Waits up to `timeout` for a lock held by another connection before failing as busy.
  Status busy_timeout(std::chrono::milliseconds timeout);

  // Runs every statement of a script, in order, stopping at the first failure. No parameters:
  // only for fixed SQL such as a schema.
  Status exec(std::string_view script);

  Result<Statement> prepare(std::string_view sql);

  // The statement from the connection's cache, prepared on its first use; for SQL run again and again
  // (fixed text, values bound). At most kStatementCacheSize texts are kept.
  Result<CachedStatement> prepare_cached(std::string_view sql);
  static constexpr std::size_t kStatementCacheSize = 64;

  // Binds the values to ?1..?N of the cached statement and runs it; gives the rows changed.
  template <class... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare_cached(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto bound = (*stmt)->bind_all(args...); !bound) return std::unexpected(std::move(bound.error()));
    return (*stmt)->execute();
  }

  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;  // false in autocommit mode
  const std::string& path() const { return path_; }
  // True when the path now names no file, or another file than the one this connection opened (it
  // was removed or replaced); false when that cannot be told (a URI or in-memory name).
  bool file_replaced() const;

  sqlite3* handle() const { return db_; }
  // The connection's current error as a value.
  Error last_error() const;

 private:
  Connection(sqlite3* db, std::string path);

  struct CacheEntry {
    Statement stmt;
    bool lent = false;
  };
  // Looked up by the SQL text as given, without copying it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  sqlite3* db_ = nullptr;
  std::string path_;
  // Stable addresses: lent handles point into the entries.
  std::unordered_map<std::string, std::unique_ptr<CacheEntry>, TextHash, std::equal_to<>> cache_;
  // The opened file's device and inode; none when the path named no file that stat could see.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> file_id_;
};

}  // namespace kiv::sqlite
