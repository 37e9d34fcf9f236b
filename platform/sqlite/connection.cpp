#include "sqlite/connection.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>

namespace kiv::sqlite {

namespace {

// Device and inode together identify a file whatever its name. None for an empty path or when stat
// fails, as for an in-memory name.
std::optional<std::pair<std::uint64_t, std::uint64_t>> file_id_at(const std::string& path) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
}

}  // namespace

// file_id_ is computed from path_, which must therefore stay declared before it.
Connection::Connection(sqlite3* db, std::string path)
    : db_(db), path_(std::move(path)), file_id_(file_id_at(path_)) {}

// The members' defaults have already set db_ to null, so the assignment finds nothing to close.
Connection::Connection(Connection&& other) noexcept {
  *this = std::move(other);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Closing before the cache is cleared works because close_v2 waits for the remaining
    // statements.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    cache_.clear();
    db_ = std::exchange(other.db_, nullptr);
    path_ = std::move(other.path_);
    // Moving the map moves only pointers to the entries, so handles lent by `other` stay valid and
    // now belong to this connection's cache.
    cache_ = std::move(other.cache_);
    file_id_ = std::exchange(other.file_id_, {});
  }
  return *this;
}

Connection::~Connection() {
  cache_.clear();
  // close_v2 defers the close until statements still alive are finalized.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

// Emptying `other` keeps its destructor from returning the same entry a second time.
CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      lent_(std::exchange(other.lent_, nullptr)),
      own_(std::move(other.own_)) {}

CachedStatement::~CachedStatement() {
  if (stmt_ == nullptr) return;
  // The mark is cleared last, when the statement is ready for its next user. A handle with its own
  // statement skips this, as own_ frees it.
  if (lent_ != nullptr) {
    stmt_->reset();
    stmt_->clear_bindings();
    *lent_ = false;
  }
}

Result<CachedStatement> Connection::prepare_cached(std::string_view sql) {
  // A statement for this handle alone.
  auto own = [](Statement stmt) {
    auto held = std::make_unique<Statement>(std::move(stmt));
    Statement* raw = held.get();
    return CachedStatement(raw, nullptr, std::move(held));
  };
  auto found = cache_.find(sql);
  if (found != cache_.end() && !found->second->lent) {
    auto& entry = *found->second;
    entry.lent = true;
    return CachedStatement(&entry.stmt, &entry.lent, nullptr);
  }
  auto prepared = prepare(sql);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (found != cache_.end()) return own(std::move(*prepared));
  if (cache_.size() >= kStatementCacheSize) {
    // Drop what is not lent out; a full cache of lent statements gives this one its own.
    for (auto it = cache_.begin(); it != cache_.end();)
      it = it->second->lent ? std::next(it) : cache_.erase(it);
    if (cache_.size() >= kStatementCacheSize) return own(std::move(*prepared));
  }
  auto entry = std::make_unique<CacheEntry>(CacheEntry{std::move(*prepared), true});
  auto* e = entry.get();
  cache_.emplace(std::string(sql), std::move(entry));
  return CachedStatement(&e->stmt, &e->lent, nullptr);
}

Result<Connection> Connection::open(std::string_view path, OpenFlags flags) {
  if (auto nul = path.find('\0'); nul != std::string_view::npos)
    return std::unexpected(Error::nul_in_text(nul));
  const int mode = (flags.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                   SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;

  std::string owned(path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(owned.c_str(), &db, mode, nullptr);
  if (rc != SQLITE_OK) {
    Error e = db != nullptr ? Error::from_code(sqlite3_extended_errcode(db), sqlite3_errmsg(db))
                            : Error::from_code(rc, sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db, std::move(owned));
}

// Describes the latest failed call on the handle, so read it before making another.
Error Connection::last_error() const {
  return Error::from_code(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

namespace {

// The wait before retry `count` (from 0): short at first, then every 2 ms. SQLite's own handler backs
// off to 100 ms between tries, so under many writers a waiter often sleeps long after the lock is free.
std::chrono::microseconds busy_delay(int count) {
  // Gives 100, 200, 400, 800 and 1600 microseconds for counts 0 to 4, then 2000 each time.
  return count < 5 ? std::chrono::microseconds(100 << count) : std::chrono::microseconds(2000);
}

// Retries until the delays so far add up to the timeout (in milliseconds, carried in `limit`).
int wait_for_lock(void* limit, int count) {
  // The pointer is never followed; it is the number of milliseconds itself.
  const auto timeout = std::chrono::milliseconds(reinterpret_cast<std::intptr_t>(limit));
  std::chrono::microseconds waited{0};
  // The time waited is worked out from `count` alone, so no state is kept between calls. The first
  // five delays make 3100 microseconds; at count 7 the sum is 3100 + 2 * 2000 = 7100. Time slept
  // beyond the asked delays is not counted.
  for (int i = 0; i < std::min(count, 5); ++i) waited += busy_delay(i);
  if (count > 5) waited += busy_delay(5) * (count - 5);
  // 0 tells SQLite to give up and report busy; any other value makes it try again.
  if (waited >= timeout) return 0;
  std::this_thread::sleep_for(busy_delay(count));
  return 1;
}

}  // namespace

Status Connection::busy_timeout(std::chrono::milliseconds timeout) {
  const auto ms = std::clamp<std::int64_t>(timeout.count(), 0, std::numeric_limits<int>::max());
  int rc = ms == 0 ? sqlite3_busy_handler(db_, nullptr, nullptr)
                   : sqlite3_busy_handler(db_, wait_for_lock,
                                          reinterpret_cast<void*>(static_cast<std::intptr_t>(ms)));
  if (rc != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

Status Connection::exec(std::string_view script) {
  // The script too is passed as a C string: everything after a NUL would be skipped without an
  // error.
  if (auto nul = script.find('\0'); nul != std::string_view::npos)
    return std::unexpected(Error::nul_in_text(nul));
  std::string owned(script);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // The message belongs to SQLite and is copied before it is freed.
    std::string text = message != nullptr ? std::string(message) : std::string(sqlite3_errmsg(db_));
    sqlite3_free(message);
    return std::unexpected(Error::from_code(rc, std::move(text)));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  return Statement::prepare(db_, sql);
}

std::int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}

bool Connection::file_replaced() const {
  if (!file_id_) return false;
  // A path that names nothing now gives none, which differs from the stored identity and so counts
  // as replaced.
  return file_id_at(path_) != file_id_;
}

// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK.
bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

}  // namespace kiv::sqlite
